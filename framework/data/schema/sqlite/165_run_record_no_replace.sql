-- The run record and its file's pieces refuse an insert whose key is already there (SQLite).
-- INSERT OR REPLACE, REPLACE and an upsert remove the row they clash with without firing the
-- delete triggers, so without these a writer of the file could rewrite a recorded run. The
-- refusal lives in the schema, so it holds for every connection, not only the server's.
--
-- A later migration that must write rows already recorded (to seal them, say) drops the trigger
-- it needs out of the way by name (DROP TRIGGER NM_ICHIS_SIN_CAMBIOS, and likewise the others
-- here and in 140 and 150), writes, and creates the same trigger again in the same migration.
CREATE TRIGGER NM_ICHIS_SIN_REEMPLAZOS BEFORE INSERT ON NM_ICHIS
WHEN EXISTS (SELECT 1 FROM NM_ICHIS WHERE RMT_EJEC = NEW.RMT_EJEC OR NRO_EJEC = NEW.NRO_EJEC)
BEGIN
  SELECT RAISE(ABORT, 'El registro de ejecuciones NM_ICHIS no admite reemplazos: la ejecución ya está registrada.');
END;

CREATE TRIGGER NM_ICHAR_SIN_REEMPLAZOS BEFORE INSERT ON NM_ICHAR
WHEN EXISTS (SELECT 1 FROM NM_ICHAR WHERE RMT_EJEC = NEW.RMT_EJEC AND NRO_PART = NEW.NRO_PART)
BEGIN
  SELECT RAISE(ABORT, 'El archivo de una ejecución (NM_ICHAR) no admite reemplazos: la parte ya está registrada.');
END;
