-- The run record (PostgreSQL): one row per finished "Procesar" run, whatever its outcome, written
-- in the transaction that ends the run. Rows are never changed or removed: the triggers below
-- refuse every UPDATE, DELETE and TRUNCATE. Amounts are whole cents; dates are the server's local
-- time.
CREATE TABLE NM_ICHIS (
  NRO_EJEC BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, -- order in which runs were recorded
  RMT_EJEC VARCHAR(38) NOT NULL UNIQUE,   -- run identifier, '{XXXXXXXX-...}' in upper case
  COD_EMPR SMALLINT NOT NULL,
  COD_USUA VARCHAR(30) NOT NULL,
  COD_PROG VARCHAR(30) NOT NULL,
  RMT_SESI INTEGER NOT NULL,
  NRO_DOCU TEXT NOT NULL,                 -- the request's document number, trimmed
  FEC_INIC TIMESTAMP NOT NULL,            -- first and last date of the range
  FEC_FINA TIMESTAMP NOT NULL,
  FEC_COMI TIMESTAMP NOT NULL,            -- when the server started and ended the run
  FEC_TERM TIMESTAMP NOT NULL,
  RES_EJEC VARCHAR(10) NOT NULL
    CHECK (RES_EJEC IN ('EXITO', 'AVISOS', 'ERRORES', 'CANCELADA', 'FALLIDA')),
  NRO_MOVI INTEGER NOT NULL,              -- movements read
  NRO_DETA INTEGER NOT NULL,              -- detail records written
  NRO_FALL INTEGER NOT NULL,              -- faults and warnings found
  NRO_AVIS INTEGER NOT NULL,
  NRO_GRUP INTEGER NOT NULL,              -- the movements read, grouped: groups, debit, credit
  DEB_MOVI BIGINT NOT NULL,
  CRE_MOVI BIGINT NOT NULL,
  NRO_RDET INTEGER,                       -- the built file's detail records (null: no file)
  DEB_RDET BIGINT,
  CRE_RDET BIGINT,
  NRO_RCTL INTEGER,                       -- the built file's control record (null: no file)
  DEB_RCTL BIGINT,
  CRE_RCTL BIGINT,
  COD_CODI VARCHAR(20) NOT NULL,          -- encoding of the file
  NOM_ARCH VARCHAR(255),                  -- the delivered file: name, size, SHA-256, bytes
  TAM_ARCH BIGINT,
  SHA_ARCH CHAR(64),
  BYT_ARCH BYTEA,
  TXT_MOTI TEXT,                          -- why a run failed or was cancelled
  ACT_USUA VARCHAR(30) NOT NULL,
  ACT_HORA TIMESTAMP NOT NULL,
  ACT_ESTA CHAR(1) NOT NULL
);
CREATE INDEX NM_ICHIS_DOCU ON NM_ICHIS (COD_EMPR, NRO_DOCU, NRO_EJEC);
CREATE INDEX NM_ICHIS_COMI ON NM_ICHIS (FEC_COMI);

CREATE FUNCTION NM_ICHIS_DEFINITIVO() RETURNS trigger LANGUAGE plpgsql AS
'BEGIN
  RAISE EXCEPTION ''El registro de ejecuciones NM_ICHIS no admite %: sus filas son definitivas.'', TG_OP;
END';

CREATE TRIGGER NM_ICHIS_SIN_CAMBIOS BEFORE UPDATE OR DELETE ON NM_ICHIS
  FOR EACH ROW EXECUTE FUNCTION NM_ICHIS_DEFINITIVO();
CREATE TRIGGER NM_ICHIS_SIN_VACIADO BEFORE TRUNCATE ON NM_ICHIS
  FOR EACH STATEMENT EXECUTE FUNCTION NM_ICHIS_DEFINITIVO();
