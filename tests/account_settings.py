"""The settings file of one domain whose accounts and groups a test lists
as rows: the shape the delegation and host-link tests share."""


def domain_settings(port, domain, accounts, groups, home, domain_keys="", global_keys=""):
    """accounts: (name, keys) or (name, enabled, keys) rows, each account
    with password "secret" and home (unless its keys name one); groups:
    (name, rule) rows."""
    rows = [row if len(row) == 3 else (row[0], True, row[1]) for row in accounts]
    listed = "".join("User%d=%s|%d|0\n" % (i + 1, name, 1 if enabled else 0)
                     for i, (name, enabled, _) in enumerate(rows))
    listed += "".join("Group%d=%s\n" % (i + 1, name) for i, (name, _) in enumerate(groups))
    sections = "".join("[USER=%s|1]\nPassword=secret\n%s%s%s"
                       % (name, "" if enabled else "Enable=FALSE\n",
                          "" if "HomeDir=" in keys else "HomeDir=%s\n" % home, keys)
                       for name, enabled, keys in rows)
    sections += "".join("[GROUP=%s|1]\nAccess1=%s\n" % group for group in groups)
    return ("[GLOBAL]\nVersion=5.2.0.0\n%s[DOMAINS]\nDomain1=127.0.0.1||%d|%s|1|0|0\n"
            "[Domain1]\nEncryptPasswords=FALSE\n%s%s%s" % (global_keys, port, domain, domain_keys, listed, sections))


def start_domain(case, text):
    """Starts case's server on drive C: = case.drive with the settings
    text, waits until its domain listens, and keeps the domain's scope."""
    from velto_e2e import port_listening, wait_until
    case.env["VELTO_DRIVES"] = "C=" + case.drive
    with open(case.settings, "w") as f:
        f.write(text)
    case.start_and_wait_ready()
    case.assertTrue(wait_until(lambda: port_listening(case.port)), "the domain did not start")
    case.scope = ("IP=127.0.0.1", "PortNo=%d" % case.port)
