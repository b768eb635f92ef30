-- The pieces of a run's file are compressed with lz4 where the server was built with it: the
-- default compression (pglz) took most of the time of each piece's insert, about four times what
-- lz4 takes on such text. Pieces already stored keep theirs; a server without lz4, or older than
-- column compression, keeps the default.
DO 'BEGIN
  EXECUTE ''ALTER TABLE NM_ICHAR ALTER COLUMN BYT_PART SET COMPRESSION lz4'';
EXCEPTION WHEN feature_not_supported OR syntax_error THEN
  NULL;
END';
