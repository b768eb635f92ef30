-- What every call of a logged-in instance checks against its user, and the failed logins of each
-- user, on the user's row, so every server of the database and every restart sees them (SQLite).
-- VER_CLAV counts the changes of PAS_HASH (the trigger below, whoever writes it); an instance
-- keeps the value its login saw, and a call whose user's value moved on is refused.
ALTER TABLE GN_USUAR ADD COLUMN VER_CLAV INTEGER NOT NULL DEFAULT 0;
-- Failed logins since the last success, counting those whose password is still being checked.
ALTER TABLE GN_USUAR ADD COLUMN NUM_FALL INTEGER NOT NULL DEFAULT 0;
-- No password of the user is checked before this moment; set by every failure (to its moment
-- when it is a free one), so it also tells how old the failures are.
ALTER TABLE GN_USUAR ADD COLUMN FEC_ESPE TIMESTAMP;
-- A check of the user's password is running until this moment at most (a server that dies
-- during it leaves it to expire).
ALTER TABLE GN_USUAR ADD COLUMN FEC_CHEQ TIMESTAMP;
-- The user's VER_CLAV when the instance logged in.
ALTER TABLE GN_INSRV ADD COLUMN VER_CLAV INTEGER NOT NULL DEFAULT 0;

CREATE TRIGGER GN_USUAR_NUEVA_CLAVE AFTER UPDATE OF PAS_HASH ON GN_USUAR
  WHEN NEW.PAS_HASH IS NOT OLD.PAS_HASH
BEGIN
  UPDATE GN_USUAR SET VER_CLAV = OLD.VER_CLAV + 1 WHERE COD_USUA = NEW.COD_USUA;
END;

-- Every call looks up its user's access to its company without regard to case.
CREATE INDEX GN_USUEM_MAYUS ON GN_USUEM (UPPER(COD_USUA), COD_EMPR);
