-- What a generation run and a server instance need between calls, kept in the database so that
-- every server process on it answers for any run and any instance, and a restart loses nothing.

-- One row per run identifier: its owner (the login's company, user and program and the request's
-- session), the step and counters that "Progreso" reports, and the process that serves it with its
-- heartbeat, so that a server starting later can tell a run left behind by a dead process.
CREATE TABLE NM_ICEJE (
  COD_EJEC VARCHAR(38) NOT NULL PRIMARY KEY,
  COD_EMPR SMALLINT NOT NULL,
  COD_USUA VARCHAR(30) NOT NULL,
  COD_PROG VARCHAR(30) NOT NULL,
  RMT_SESI INTEGER NOT NULL,
  DES_PASO VARCHAR(60) NOT NULL,
  NRO_DETA INTEGER NOT NULL,
  NRO_LEID INTEGER NOT NULL,
  NRO_TOTA INTEGER NOT NULL,
  NRO_FALL INTEGER NOT NULL,
  NRO_AVIS INTEGER NOT NULL,
  IND_TERM CHAR(1) NOT NULL,
  NOM_PROC VARCHAR(300) NOT NULL,
  FEC_LATI TIMESTAMP NOT NULL,
  FEC_INIC TIMESTAMP NOT NULL,
  FEC_FINA TIMESTAMP
);
CREATE INDEX NM_ICEJE_TERM ON NM_ICEJE (IND_TERM, FEC_FINA);

-- One row per server instance, keyed by the SHA-256 of its token (the token itself is never
-- stored); the login columns are empty until the instance logs in.
CREATE TABLE GN_INSRV (
  HAS_TOKE CHAR(64) NOT NULL PRIMARY KEY,
  COD_USUA VARCHAR(30),
  NOM_USUA VARCHAR(120),
  TIP_USUA VARCHAR(30),
  COD_EMPR SMALLINT,
  RMT_SESI INTEGER,
  COD_PROG TEXT,
  NOM_ALIA TEXT,
  DIR_CLIE TEXT,
  NOM_PROT TEXT,
  FEC_CREA TIMESTAMP NOT NULL,
  FEC_ULTI TIMESTAMP NOT NULL
);
CREATE INDEX GN_INSRV_USUA ON GN_INSRV (COD_USUA);
CREATE INDEX GN_INSRV_ULTI ON GN_INSRV (FEC_ULTI);
