-- The delivered file of a run (SQLite), in pieces of at most 1 MiB in file order, inserted with
-- the run's NM_ICHIS row in the transaction that ends the run. A row holds its file whole only
-- in memory when it is built, so pieces keep a run's memory from growing by another copy of the
-- file. Rows recorded before this keep their bytes in NM_ICHIS.BYT_ARCH. Pieces are never
-- changed or removed, as the record itself.
CREATE TABLE NM_ICHAR (
  RMT_EJEC VARCHAR(38) NOT NULL,          -- the run (NM_ICHIS.RMT_EJEC)
  NRO_PART INTEGER NOT NULL,              -- 1, 2, ... in file order
  BYT_PART BLOB NOT NULL,
  PRIMARY KEY (RMT_EJEC, NRO_PART)
);

CREATE TRIGGER NM_ICHAR_SIN_CAMBIOS BEFORE UPDATE ON NM_ICHAR
BEGIN
  SELECT RAISE(ABORT, 'El archivo de una ejecución (NM_ICHAR) no admite cambios: sus filas son definitivas.');
END;

CREATE TRIGGER NM_ICHAR_SIN_BORRADOS BEFORE DELETE ON NM_ICHAR
BEGIN
  SELECT RAISE(ABORT, 'El archivo de una ejecución (NM_ICHAR) no admite borrados: sus filas son definitivas.');
END;
