-- Sessions handed out by the application server's login (SQLite). Each belongs to the user and
-- company that logged in; the server refuses a request naming another's session.
CREATE TABLE GN_SESRV (
  RMT_SESI INTEGER NOT NULL PRIMARY KEY,
  COD_USUA VARCHAR(30) NOT NULL,
  COD_EMPR SMALLINT NOT NULL,
  FEC_INIC TIMESTAMP NOT NULL
);
