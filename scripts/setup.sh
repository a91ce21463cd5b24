#!/usr/bin/env bash
# Installs what building and testing Velto needs, when it is missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev
          zlib1g-dev libssl-dev openssl unixodbc-dev
          unixodbc libsqliteodbc odbc-postgresql postgresql sqlite3
          python3 curl lftp procps clang libfuzzer-14-dev)
# The desktop programs and their screenshots: Qt, a virtual screen, a tray host.
packages+=(qt6-base-dev fonts-dejavu-core xauth xvfb trayer xdotool imagemagick x11-utils)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  # The ODBC tests start a PostgreSQL server of their own on a free port
  # and leave the package's default cluster, made at install, alone.
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# An earlier setup.sh wrote this file, which kept later PostgreSQL installs
# from making their default cluster; only that exact file is taken back.
old_setting=/etc/postgresql-common/createcluster.d/velto.conf
if [ -f "$old_setting" ] && [ ! -L "$old_setting" ] &&
   [ "$(cat "$old_setting")" = "create_main_cluster = false" ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "removing $old_setting (written by an earlier setup.sh)"
  $sudo_cmd rm -f "$old_setting"
fi
