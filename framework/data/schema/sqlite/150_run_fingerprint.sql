-- The fingerprint of a run's delivered file (SQLite): per detail record a hash of its grouping
-- values and one of what a comparison looks at, and a hash of the header, so that the next run
-- compares its file with this one without reading either whole. Null for runs recorded before
-- it and for runs without a file; those are compared from their bytes.
ALTER TABLE NM_ICHIS ADD COLUMN HUE_ARCH BLOB;
