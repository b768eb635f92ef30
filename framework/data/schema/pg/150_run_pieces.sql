-- The delivered file of a run (PostgreSQL), in pieces of at most 1 MiB in file order, inserted
-- with the run's NM_ICHIS row in the transaction that ends the run. A row holds its file whole
-- only in memory when it is built, so pieces keep a run's memory from growing by another copy of
-- the file. Rows recorded before this keep their bytes in NM_ICHIS.BYT_ARCH. Pieces are never
-- changed or removed, as the record itself.
CREATE TABLE NM_ICHAR (
  RMT_EJEC VARCHAR(38) NOT NULL,          -- the run (NM_ICHIS.RMT_EJEC)
  NRO_PART INTEGER NOT NULL,              -- 1, 2, ... in file order
  BYT_PART BYTEA NOT NULL,
  PRIMARY KEY (RMT_EJEC, NRO_PART)
);

CREATE FUNCTION NM_ICHAR_DEFINITIVO() RETURNS trigger LANGUAGE plpgsql AS
'BEGIN
  RAISE EXCEPTION ''El archivo de una ejecución (NM_ICHAR) no admite %: sus filas son definitivas.'', TG_OP;
END';

CREATE TRIGGER NM_ICHAR_SIN_CAMBIOS BEFORE UPDATE OR DELETE ON NM_ICHAR
  FOR EACH ROW EXECUTE FUNCTION NM_ICHAR_DEFINITIVO();
CREATE TRIGGER NM_ICHAR_SIN_VACIADO BEFORE TRUNCATE ON NM_ICHAR
  FOR EACH STATEMENT EXECUTE FUNCTION NM_ICHAR_DEFINITIVO();
