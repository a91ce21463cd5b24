-- Velto's ODBC account tables for PostgreSQL (through the PostgreSQL ODBC
-- driver), in a database whose encoding is UTF8.
--
-- A domain that keeps its accounts here names these tables and columns in
-- its settings, in this order:
--   ODBCTables=ftp_users|ftp_groups|ftp_user_dirs|ftp_group_dirs|ftp_user_ips|ftp_group_ips
--   ODBCColumns=name|password|skey|home_dir|login_message|access_rule|disabled|need_secure|lock_home|hide_hidden|always_login|change_password|quota_enabled|max_logins_per_ip|speed_up|speed_down|max_logins|idle_timeout|session_timeout|ratio_up|ratio_down|ratio_credit|quota_used|quota_max|expires|admin_level|password_type|ratio_type|member_groups|notes|rule_index
--
-- The server looks names up upper-cased and writes them as typed, so every
-- name column takes a collation that compares without regard to letter case
-- (ICU, strength 2); "=" and the unique indexes then ignore case while the
-- column stays plain text for the driver. Table and column names are
-- lower-case and unquoted here: PostgreSQL matches quoted names exactly, and
-- the server quotes the names it is given.
-- Rule indexes are numbers, so that rule 10 sorts after rule 2.

CREATE COLLATION velto_nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);

CREATE TABLE ftp_users (
  name text COLLATE velto_nocase NOT NULL UNIQUE,
  password text,
  skey text,
  home_dir text,
  login_message text,
  access_rule text,
  disabled integer,
  need_secure integer,
  lock_home integer,
  hide_hidden integer,
  always_login integer,
  change_password integer,
  quota_enabled integer,
  max_logins_per_ip integer,
  speed_up integer,
  speed_down integer,
  max_logins integer,
  idle_timeout integer,
  session_timeout integer,
  ratio_up integer,
  ratio_down integer,
  ratio_credit real,
  quota_used bigint,
  quota_max bigint,
  expires timestamp,
  admin_level integer,
  password_type integer,
  ratio_type integer,
  member_groups text,
  notes text
);

CREATE TABLE ftp_groups (
  name text COLLATE velto_nocase NOT NULL UNIQUE,
  access_rule text,
  notes text
);

CREATE TABLE ftp_user_dirs (
  name text COLLATE velto_nocase NOT NULL,
  access_rule text,
  rule_index integer
);
CREATE INDEX ftp_user_dirs_name ON ftp_user_dirs (name);

CREATE TABLE ftp_group_dirs (
  name text COLLATE velto_nocase NOT NULL,
  access_rule text,
  rule_index integer
);
CREATE INDEX ftp_group_dirs_name ON ftp_group_dirs (name);

CREATE TABLE ftp_user_ips (
  name text COLLATE velto_nocase NOT NULL,
  access_rule text,
  rule_index integer
);
CREATE INDEX ftp_user_ips_name ON ftp_user_ips (name);

CREATE TABLE ftp_group_ips (
  name text COLLATE velto_nocase NOT NULL,
  access_rule text,
  rule_index integer
);
CREATE INDEX ftp_group_ips_name ON ftp_group_ips (name);
