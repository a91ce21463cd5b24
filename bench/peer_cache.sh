# bench/peer_cache.sh: the cache of the peers' programs that bench/run.sh
# runs as root. Sourced after bench/common.sh (it uses `log`).
#
# Root runs what is unpacked here, so the cache and everything in it stay
# root's, writable by nobody else. apt-get download fetches as its own
# unprivileged user into a folder of that user's; a package is taken from
# there only as a copy whose SHA-256 is the one of the package index apt
# trusts, and only such copies are unpacked.
#
#   peer_cache_ready CACHE FILES...  makes CACHE safe to use and unpacks the
#                                    peers again unless each FILE is there
#
# The two functions that talk to apt (deb_expected, deb_download) are
# replaced by the cache's test.

peer_packages=(vsftpd pure-ftpd proftpd-core proftpd-mod-crypto)
# apt-get download drops to this user; its folder is made for it.
download_user=${VELTO_BENCH_DOWNLOAD_USER:-_apt}

# deb_expected PACKAGE: "FILE SIZE ALGO:HASH" of the version apt would
# fetch, from the index it verified.
deb_expected() {
  apt-get download --print-uris -qq "$1" | awk 'NR == 1 { print $2, $3, $4 }'
}

# deb_download PACKAGES...: fetches them into the current folder.
deb_download() { apt-get download -qq "$@" >&2; }

# owned_by_root_only PATH...: whether no PATH (nor anything below a
# folder among them) belongs to another account or may be written by one.
# A link's own mode means nothing; its owner does.
owned_by_root_only() {
  [ -z "$(find "$@" \( ! -user 0 -o ! -type l -perm /022 \) -print -quit 2>/dev/null)" ]
}

# take_deb FROM TO "SIZE ALGO:HASH": copies FROM into TO when it is a plain
# file with that size and hash.
take_deb() {
  local from=$1 to=$2 size hash got
  read -r size hash <<<"$3"
  case $hash in
    SHA256:*) got=sha256sum ;;
    SHA512:*) got=sha512sum ;;
    *) log "no SHA-256 or SHA-512 for ${from##*/} in apt's index"; return 1 ;;
  esac
  # The download folder is another user's: by now the name may be a link
  # or a pipe. nofollow refuses the link; nonblock lets a pipe with no
  # writer read as empty instead of waiting; the count caps what is read.
  if ! dd if="$from" of="$to" iflag=nofollow,nonblock,count_bytes count=$((size + 1)) bs=1M status=none 2>/dev/null; then
    rm -f "$to"
    log "${from##*/}: not a plain file in the download folder, not used"
    return 1
  fi
  got=$("$got" <"$to" | cut -d' ' -f1)
  if [ "$(stat -c %s "$to")" != "$size" ] || [ "${hash#*:}" != "$got" ]; then
    rm -f "$to"
    log "${from##*/}: size or checksum differs from apt's index, not used"
    return 1
  fi
}

# fetch_peer_debs CACHE: downloads the packages and unpacks the checked
# copies into CACHE/root.
fetch_peer_debs() {
  local cache=$1 drop=$1/download keep=$1/debs fresh=$1/root.new p line
  rm -rf "$drop" "$keep" "$fresh"
  mkdir -m 0700 "$drop" "$keep" "$fresh"
  chown "$download_user" "$drop"
  (cd "$drop" && deb_download "${peer_packages[@]}") || { rm -rf "$drop" "$keep" "$fresh"; return 1; }
  for p in "${peer_packages[@]}"; do
    line=$(deb_expected "$p")
    if [ -z "$line" ] || ! take_deb "$drop/${line%% *}" "$keep/${line%% *}" "${line#* }"; then
      log "package $p could not be taken from the download"
      rm -rf "$drop" "$keep" "$fresh"
      return 1
    fi
  done
  rm -rf "$drop"
  for p in "$keep"/*.deb; do dpkg-deb -x "$p" "$fresh"; done
  rm -rf "$keep"
  chmod 0755 "$fresh"
  rm -rf "$cache/root"
  mv "$fresh" "$cache/root"
}

peer_cache_ready() {
  local cache=$1 f
  shift
  if [ ! -e "$cache" ] && [ ! -L "$cache" ]; then
    mkdir -p "$(dirname "$cache")"
    mkdir -m 0755 "$cache" || return 1  # fails on a name planted meanwhile
  fi
  if [ -L "$cache" ] || [ ! -d "$cache" ] || [ "$(stat -c %u "$cache")" != 0 ]; then
    log "$cache is no folder of root's: remove it or name another with VELTO_BENCH_CACHE"
    return 1
  fi
  # Closed to other accounts first, then looked into. An earlier run left
  # the cache writable by all: whatever it holds may have been moved or
  # put there, so it is not used.
  local was_open
  was_open=$(find "$cache" -maxdepth 0 -perm /022 -print)
  chmod 0755 "$cache"
  if [ -n "$was_open" ] || ! owned_by_root_only "$cache"; then
    log "something in $cache belonged to or was writable by another account: emptying it"
    find "$cache" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
    owned_by_root_only "$cache" || { log "$cache could not be emptied"; return 1; }
  fi
  for f in "$@"; do
    [ -f "$cache/root/$f" ] || { f=missing; break; }
  done
  [ "${f:-}" != missing ] && return 0
  log "fetching ${peer_packages[*]} from Debian into $cache"
  fetch_peer_debs "$cache"
}
