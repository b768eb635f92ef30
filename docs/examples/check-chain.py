#!/usr/bin/env python3
# Re-checks the run record's chain of a SQLite copy: python3 check-chain.py copia.db
import hashlib, sqlite3, sys

COLUMNS = ("NRO_CADE NRO_EJEC RMT_EJEC COD_EMPR COD_USUA COD_PROG RMT_SESI NRO_DOCU FEC_INIC "
           "FEC_FINA FEC_COMI FEC_TERM RES_EJEC NRO_MOVI NRO_DETA NRO_FALL NRO_AVIS NRO_GRUP "
           "DEB_MOVI CRE_MOVI NRO_RDET DEB_RDET CRE_RDET NRO_RCTL DEB_RCTL CRE_RCTL COD_CODI "
           "NOM_ARCH TAM_ARCH SHA_ARCH HUE_ARCH TXT_MOTI ACT_USUA ACT_HORA ACT_ESTA "
           "IND_SELL").split()

db = sqlite3.connect(sys.argv[1])
chain, place = "0" * 64, 0
for row in db.execute(f"SELECT {', '.join(COLUMNS)}, HSH_FILA, HSH_CADE FROM NM_ICHIS "
                      "ORDER BY NRO_CADE"):
    text = b"NM_ICHIS 1\n"
    for name, value in zip(COLUMNS, row):
        if value is None:
            text += name.encode() + b" -\n"
            continue
        if name == "HUE_ARCH":
            value = hashlib.sha256(value).hexdigest()
        data = str(value).encode()
        text += b"%s %d %s\n" % (name.encode(), len(data), data)
    row_hash = hashlib.sha256(text).hexdigest()
    chain = hashlib.sha256((chain + row_hash).encode()).hexdigest()
    place += 1
    if row[0] != place or row_hash != row[-2] or chain != row[-1]:
        sys.exit(f"the chain breaks at place {place} (run {row[2]})")
print(f"{place}:{chain}")
