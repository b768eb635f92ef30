-- The run record and its file's pieces refuse an insert whose key is already there
-- (PostgreSQL), with the same words as on SQLite. An upsert's update is refused by the update
-- triggers of 140 and 150; this one refuses the insert itself before its key clashes.
--
-- A later migration that must write rows already recorded (to seal them, say) disables the
-- triggers it needs out of the way by name (ALTER TABLE NM_ICHIS DISABLE TRIGGER
-- NM_ICHIS_SIN_CAMBIOS), writes, and enables them again in the same migration.
CREATE FUNCTION NM_ICHIS_SIN_REEMPLAZOS() RETURNS trigger LANGUAGE plpgsql AS
'BEGIN
  IF EXISTS (SELECT 1 FROM NM_ICHIS WHERE RMT_EJEC = NEW.RMT_EJEC) THEN
    RAISE EXCEPTION ''El registro de ejecuciones NM_ICHIS no admite reemplazos: la ejecución ya está registrada.'';
  END IF;
  RETURN NEW;
END';

CREATE TRIGGER NM_ICHIS_SIN_REEMPLAZOS BEFORE INSERT ON NM_ICHIS
  FOR EACH ROW EXECUTE FUNCTION NM_ICHIS_SIN_REEMPLAZOS();

CREATE FUNCTION NM_ICHAR_SIN_REEMPLAZOS() RETURNS trigger LANGUAGE plpgsql AS
'BEGIN
  IF EXISTS (SELECT 1 FROM NM_ICHAR WHERE RMT_EJEC = NEW.RMT_EJEC AND NRO_PART = NEW.NRO_PART) THEN
    RAISE EXCEPTION ''El archivo de una ejecución (NM_ICHAR) no admite reemplazos: la parte ya está registrada.'';
  END IF;
  RETURN NEW;
END';

CREATE TRIGGER NM_ICHAR_SIN_REEMPLAZOS BEFORE INSERT ON NM_ICHAR
  FOR EACH ROW EXECUTE FUNCTION NM_ICHAR_SIN_REEMPLAZOS();
