-- A user code is one user whatever its letter case, as the login finds it (SQLite). A database
-- that already holds two codes differing only in case fails here until one of them is removed.
CREATE UNIQUE INDEX GN_USUAR_COD_MAYUS ON GN_USUAR (UPPER(COD_USUA));
