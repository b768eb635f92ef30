-- The generation reads one document of one company grouped by its eight grouping columns, in
-- their order, with the sum of the amounts. This index holds every column the run reads, in that
-- order after the company and the document, so the run reads it alone, in order, without a sort;
-- the date range is checked on the index entries.
CREATE INDEX NM_NCMOV_GENE ON NM_NCMOV (COD_EMPR, NRO_DOCU, TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC,
                                        COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC, VAL_TRAN);
