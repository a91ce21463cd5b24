-- Velto's ODBC account tables for SQLite (through the SQLite ODBC driver).
--
-- A domain that keeps its accounts here names these tables and columns in
-- its settings, in this order:
--   ODBCTables=ftp_users|ftp_groups|ftp_user_dirs|ftp_group_dirs|ftp_user_ips|ftp_group_ips
--   ODBCColumns=name|password|skey|home_dir|login_message|access_rule|disabled|need_secure|lock_home|hide_hidden|always_login|change_password|quota_enabled|max_logins_per_ip|speed_up|speed_down|max_logins|idle_timeout|session_timeout|ratio_up|ratio_down|ratio_credit|quota_used|quota_max|expires|admin_level|password_type|ratio_type|member_groups|notes|rule_index
--
-- The server looks names up upper-cased and writes them as typed, so every
-- name column compares without regard to letter case (COLLATE NOCASE).
-- Rule indexes are numbers, so that rule 10 sorts after rule 2.
-- Set Timeout= (milliseconds) in the data source: a locked database
-- otherwise holds the server for the driver's default of 100 seconds.

CREATE TABLE ftp_users (
  name TEXT COLLATE NOCASE NOT NULL UNIQUE,
  password TEXT,
  skey TEXT,
  home_dir TEXT,
  login_message TEXT,
  access_rule TEXT,
  disabled INTEGER,
  need_secure INTEGER,
  lock_home INTEGER,
  hide_hidden INTEGER,
  always_login INTEGER,
  change_password INTEGER,
  quota_enabled INTEGER,
  max_logins_per_ip INTEGER,
  speed_up INTEGER,
  speed_down INTEGER,
  max_logins INTEGER,
  idle_timeout INTEGER,
  session_timeout INTEGER,
  ratio_up INTEGER,
  ratio_down INTEGER,
  ratio_credit REAL,
  quota_used INTEGER,
  quota_max INTEGER,
  expires TIMESTAMP,
  admin_level INTEGER,
  password_type INTEGER,
  ratio_type INTEGER,
  member_groups TEXT,
  notes TEXT
);

CREATE TABLE ftp_groups (
  name TEXT COLLATE NOCASE NOT NULL UNIQUE,
  access_rule TEXT,
  notes TEXT
);

CREATE TABLE ftp_user_dirs (
  name TEXT COLLATE NOCASE NOT NULL,
  access_rule TEXT,
  rule_index INTEGER
);
CREATE INDEX ftp_user_dirs_name ON ftp_user_dirs (name);

CREATE TABLE ftp_group_dirs (
  name TEXT COLLATE NOCASE NOT NULL,
  access_rule TEXT,
  rule_index INTEGER
);
CREATE INDEX ftp_group_dirs_name ON ftp_group_dirs (name);

CREATE TABLE ftp_user_ips (
  name TEXT COLLATE NOCASE NOT NULL,
  access_rule TEXT,
  rule_index INTEGER
);
CREATE INDEX ftp_user_ips_name ON ftp_user_ips (name);

CREATE TABLE ftp_group_ips (
  name TEXT COLLATE NOCASE NOT NULL,
  access_rule TEXT,
  rule_index INTEGER
);
CREATE INDEX ftp_group_ips_name ON ftp_group_ips (name);
