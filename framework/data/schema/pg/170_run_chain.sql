-- The chain over the run record (PostgreSQL). Each NM_ICHIS row carries its place in the chain, the
-- SHA-256 of its canonical content (docs/server.md, "The record's chain"), the chain value of
-- the row before it and its own chain value, all written in the insert that records the run.
-- IND_SELL says when the row was sealed: 'E' at its run, 'M' late, by this migration (the rows
-- recorded before it, in the order of NRO_EJEC).
ALTER TABLE NM_ICHIS ADD COLUMN NRO_CADE BIGINT;          -- 1, 2, ... in the order of commit
ALTER TABLE NM_ICHIS ADD COLUMN HSH_FILA CHAR(64);        -- SHA-256 of the canonical content
ALTER TABLE NM_ICHIS ADD COLUMN HSH_ANTE CHAR(64);        -- chain value of the row before
ALTER TABLE NM_ICHIS ADD COLUMN HSH_CADE CHAR(64);        -- SHA-256(HSH_ANTE || HSH_FILA)
ALTER TABLE NM_ICHIS ADD COLUMN IND_SELL CHAR(1);         -- 'E' at the run, 'M' by the migration
-- Two writers can never give two rows one place.
CREATE UNIQUE INDEX NM_ICHIS_CADE ON NM_ICHIS (NRO_CADE);

-- The chain's head: its one row is what every writer locks before it appends, and what a reader
-- compares the last row with. EST_CADE is 'P' until the rows recorded before are sealed, 'S' after.
CREATE TABLE NM_ICCAD (
  COD_CADE SMALLINT NOT NULL PRIMARY KEY CHECK (COD_CADE = 1),
  NRO_CADE BIGINT NOT NULL,               -- place of the last row (0: none yet)
  HSH_CADE CHAR(64) NOT NULL,             -- its chain value (64 zeros: none yet)
  EST_CADE CHAR(1) NOT NULL CHECK (EST_CADE IN ('P', 'S')),
  FEC_SELL TIMESTAMP                      -- when the rows recorded before were sealed
);
INSERT INTO NM_ICCAD (COD_CADE, NRO_CADE, HSH_CADE, EST_CADE)
  VALUES (1, 0, '0000000000000000000000000000000000000000000000000000000000000000', 'P');
