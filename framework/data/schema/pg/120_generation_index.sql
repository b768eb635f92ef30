-- The generation reads one document of one company grouped by its eight grouping columns, in
-- their order (empty values first), with the sum of the amounts. This index holds every column
-- the run reads, in that order after the company and the document, so the run reads it in order
-- without a sort; the date range is checked on the index entries.
CREATE INDEX NM_NCMOV_GENE ON NM_NCMOV (COD_EMPR, NRO_DOCU, TIP_CONT NULLS FIRST,
                                        COD_CONT NULLS FIRST, COD_IPRO NULLS FIRST,
                                        FEC_PROC NULLS FIRST, COD_CUEN NULLS FIRST,
                                        NAT_TRAN NULLS FIRST, COD_CCOS NULLS FIRST,
                                        COD_TERC NULLS FIRST)
  INCLUDE (VAL_TRAN);
