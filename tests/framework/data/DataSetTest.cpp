// The in-memory dataset: navigation, editing, filters, Locate, data packets, the provider feed and
// the table model, on SClientDataSet (no database involved).

#include "framework/data/DataPacket.h"
#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SProvider.h"
#include "framework/data/SQuery.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace nm {
namespace {

// Countries and municipalities as the lookups hold them.
void MakeDivisions(SClientDataSet &ds) {
  ds.SetName(QStringLiteral("CdsDivip"));
  ds.FieldDefs().Add(QStringLiteral("cod_pais"), TFieldType::ftSmallint);
  ds.FieldDefs().Add(QStringLiteral("cod_dpto"), TFieldType::ftSmallint);
  ds.FieldDefs().Add(QStringLiteral("nom_mpio"), TFieldType::ftString, 30);
  ds.FieldDefs().Add(QStringLiteral("FEC_RGPR"), TFieldType::ftDateTime);
  ds.CreateDataSet();
  const struct {
    int pais, dpto;
    const char *nombre;
  } rows[] = {{0, 0, "NINGUNO"}, {169, 5, "Antioquia"}, {169, 11, "Bogotá"}, {169, 76, "VALLE"}};
  // Several tests below address these rows by position: NINGUNO is record 1, Antioquia 2, Bogotá 3
  // and VALLE 4. A change in their order or number breaks those expectations.
  for (const auto &r : rows) {
    ds.Append();
    ds.FieldByName(QStringLiteral("cod_pais")).SetAsInteger(r.pais);
    ds.FieldByName(QStringLiteral("cod_dpto")).SetAsInteger(r.dpto);
    ds.FieldByName(QStringLiteral("nom_mpio")).SetAsString(QString::fromUtf8(r.nombre));
    // The remainder keeps the day between 1 and 28, so the date is valid for any of the codes: 5
    // gives 6 March, and 76 leaves 20 and gives 21 March.
    ds.FieldByName(QStringLiteral("FEC_RGPR")).SetAsDateTime(EncodeDate(2024, 3, r.dpto % 28 + 1));
    ds.Post();
  }
}

TEST(ClientDataSet, NavigationFlagsFollowTheRuntimeRules) {
  SClientDataSet ds;
  MakeDivisions(ds);
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 1);
  QStringList seen;
  // Eof turns true when Next fails to move beyond the last record, not on reaching it, so the loop
  // body still runs for VALLE.
  while (!ds.Eof()) {
    seen << ds.FieldByName(QStringLiteral("NOM_MPIO")).AsString();
    ds.Next();
  }
  EXPECT_EQ(seen.join(u','), QString::fromUtf8("NINGUNO,Antioquia,Bogotá,VALLE"));
  EXPECT_EQ(ds.RecNo(), 4) << "Next past the end stays on the last record";
  // Moving back from the last record goes to record 3 and also clears the Eof flag that the loop
  // left set.
  ds.Prior();
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_FALSE(ds.Eof());
  // Unlike arriving at the last record with Next, Last sets Eof at once.
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 4);

  // Emptying removes the rows but leaves the dataset open with its fields, so a field can still be
  // looked up and reads as null, while Bof and Eof are both true.
  ds.EmptyDataSet();
  EXPECT_TRUE(ds.Active());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.FieldByName(QStringLiteral("cod_pais")).IsNull());
}

TEST(ClientDataSet, FieldsStoreTheirOwnKinds) {
  SClientDataSet ds;
  MakeDivisions(ds);
  ds.Last();
  ds.Edit();
  // The field converts what it is given to its own type: the text "77" is stored as a 16-bit
  // integer, and 170.4 in the next line is rounded to 170.
  ds.FieldByName(QStringLiteral("cod_dpto")).SetValue(Variant(QStringLiteral("77")));
  ds.FieldByName(QStringLiteral("cod_pais")).SetValue(Variant(170.4));
  // 70000 is above the 16-bit maximum of 32767. The refusal leaves both the edit state and the 170
  // assigned before it, which is why the Post below succeeds and 170 is read back.
  EXPECT_THROW(ds.FieldByName(QStringLiteral("cod_pais")).SetValue(Variant(70000)), EDatabaseError)
      << "a 16-bit field refuses what does not fit";
  ds.Post();
  const Variant dpto = ds.FieldByName(QStringLiteral("cod_dpto")).Value();
  EXPECT_EQ(dpto.VarType(), varSmallint);
  EXPECT_EQ(dpto.AsInteger(), 77);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("cod_pais")).AsInteger(), 170);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("FEC_RGPR")).Value().VarType(), varDate);

  // Post has ended the edit state, so this write is refused even though the value would fit.
  EXPECT_THROW(ds.FieldByName(QStringLiteral("cod_pais")).SetAsInteger(1), EDatabaseError)
      << "writing outside edit or insert state";
  EXPECT_THROW(ds.FieldByName(QStringLiteral("no_such")), EDatabaseError);
}

TEST(ClientDataSet, LocateOnOneAndSeveralFields) {
  SClientDataSet ds;
  MakeDivisions(ds);
  struct Case {
    const char *fields;
    Variant values;
    TLocateOptions options;
    int recNo; // 0: not found
  };
  // With several fields, the names are split at the semicolons and paired in order with the
  // array's values, and all must match: 169 with 11 finds record 3, 169 with 12 finds nothing.
  // Numbers compare across types, so 76.0 finds the integer 76, while a text that is no number is
  // a plain miss on a numeric field, not an error.
  const Case cases[] = {
      {"cod_pais;cod_dpto", VarArrayOf({Variant(169), Variant(11)}), 0, 3},
      {"cod_pais;cod_dpto", VarArrayOf({Variant(169), Variant(12)}), 0, 0},
      {"cod_dpto", Variant(76.0), 0, 4},
      {"nom_mpio", Variant(QStringLiteral("valle")), 0, 0},
      {"nom_mpio", Variant(QStringLiteral("valle")), loCaseInsensitive, 4},
      {"nom_mpio", Variant(QStringLiteral("Bog")), loPartialKey, 3},
      {"nom_mpio", Variant(QStringLiteral("bog")), loPartialKey | loCaseInsensitive, 3},
      {"cod_pais", Variant(QStringLiteral("abc")), 0, 0},
  };
  for (const Case &c : cases) {
    // Starting from record 1 gives a miss a known position to be checked against, whatever the
    // case before it found.
    ds.First();
    const bool found = ds.Locate(QString::fromLatin1(c.fields), c.values, c.options);
    EXPECT_EQ(found, c.recNo != 0) << c.fields << " options " << c.options;
    EXPECT_EQ(ds.RecNo(), c.recNo == 0 ? 1 : c.recNo) << c.fields << ": a miss leaves the cursor";
  }
}

TEST(ClientDataSet, ClientFilters) {
  SClientDataSet ds;
  MakeDivisions(ds);
  struct Case {
    const char *filter;
    const char *names;
  };
  const Case cases[] = {
      {"cod_pais > 0", "Antioquia,Bogotá,VALLE"},
      {"cod_dpto > 0 AND cod_dpto < 70", "Antioquia,Bogotá"},
      {"(cod_dpto = 5 OR cod_dpto = 76) and not cod_pais = 0", "Antioquia,VALLE"},
      {"nom_mpio = 'VALLE'", "VALLE"},
      {"nom_mpio LIKE 'B%'", "Bogotá"},
      {"nom_mpio <> 'VALLE'", "NINGUNO,Antioquia,Bogotá"},
      {"", "NINGUNO,Antioquia,Bogotá,VALLE"},
  };
  for (const Case &c : cases) {
    // The filter is off at this point, so setting the text changes nothing until SetFiltered
    // applies it; an empty text lets every row through.
    ds.SetFilter(QString::fromUtf8(c.filter));
    ds.SetFiltered(true);
    QStringList names;
    for (ds.First(); !ds.Eof(); ds.Next())
      names << ds.FieldByName(QStringLiteral("nom_mpio")).AsString();
    EXPECT_EQ(names.join(u','), QString::fromUtf8(c.names)) << "filter: " << c.filter;
    // While a filter is on, RecordCount counts the visible rows and not the stored ones.
    EXPECT_EQ(ds.RecordCount(), names.size());
    ds.SetFiltered(false);
  }
  EXPECT_EQ(ds.RecordCount(), 4);
  // With filtering off, a malformed text is accepted without complaint; the error comes when the
  // filter is switched on.
  ds.SetFilter(QStringLiteral("cod_pais >"));
  EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
  EXPECT_FALSE(ds.Filtered()) << "a refused filter is not switched on";
  EXPECT_EQ(ds.RecordCount(), 4);
  ds.SetFilter(QStringLiteral("cod_pais > 0"));
  ds.SetFiltered(true);
  // With filtering on, a new text is checked at once. The refusal keeps the previous filter in
  // force, so the three rows with a country above 0 stay visible.
  EXPECT_THROW(ds.SetFilter(QStringLiteral("no_such = 1")), EDatabaseError);
  EXPECT_EQ(ds.Filter(), QStringLiteral("cod_pais > 0")) << "a refused filter leaves the old one";
  EXPECT_EQ(ds.RecordCount(), 3);
}

// Filters come from callers' texts: a nesting or a chain too deep to walk safely is refused with
// the filter error, not a crash; a nesting within the bound still works.
TEST(ClientDataSet, FiltersTooDeepAreRefused) {
  SClientDataSet ds;
  MakeDivisions(ds);
  // The condition itself is valid and the parentheses balance, so depth is the sole ground for
  // refusing it.
  const QString deep = QString(10000, u'(') + QStringLiteral("cod_pais > 0") + QString(10000, u')');
  ds.SetFilter(deep);
  EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
  // A chain of prefix operators nests just as parentheses do, one level for each NOT.
  ds.SetFilter(QStringLiteral("NOT ").repeated(10000) + QStringLiteral("cod_pais > 0"));
  EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
  // This text has no parentheses at all: 5000 conditions joined by AND are refused for the length
  // of the chain.
  QStringList chain(5000, QStringLiteral("cod_pais > 0"));
  ds.SetFilter(chain.join(QStringLiteral(" AND ")));
  EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
  // Sixty levels stay within the bound, and the filter must still give its usual answer, the three
  // rows above 0.
  ds.SetFilter(QString(60, u'(') + QStringLiteral("cod_pais > 0") + QString(60, u')'));
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(ClientDataSet, DeleteAndInsertKeepTheCursorSensible) {
  SClientDataSet ds;
  MakeDivisions(ds);
  ds.SetRecNo(2);
  // After deleting Antioquia the cursor stays at position 2, which the following row, Bogotá, now
  // occupies.
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("nom_mpio")).AsString(), QString::fromUtf8("Bogotá"));
  // Insert places the new row before the current one, so NUEVO takes record 2 and pushes Bogotá to
  // 3. Append would have put it at the end.
  ds.Insert();
  ds.FieldByName(QStringLiteral("nom_mpio")).SetAsString(QStringLiteral("NUEVO"));
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Append();
  // Cancelling drops the unposted row, so the count is the original 4, less one deleted, plus one
  // inserted.
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 4);
  ds.EmptyDataSet();
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

// AppendRecord posts what Append, setting each field and Post would: the same rows, cursor, change
// log and refusals, with a filter that takes or leaves the new row, cached or not, and a
// BeforePost handler that changes the row.
TEST(ClientDataSet, AppendRecordPostsWhatAppendSetAndPostWould) {
  struct Case {
    const char *what;
    const char *filter;
    bool cached;
    bool beforePost;
    // Values go in field order: cod_pais, nom_mpio, val, fijo. A list shorter than that leaves the
    // remaining fields null.
    std::vector<Variant> values;
    const char *cursor;
  };
  // Three rows (169, 0, 170), the cursor on the second visible one; where the cursor ends:
  // its record number, the change count and the status of the current row.
  const Case cases[] = {
      {"plain", "", false, false, {Variant(7), Variant("NUEVO"), Variant(2.5)}, "4 0 0"},
      {"missing values are null", "", false, false, {Variant(7)}, "4 0 0"},
      {"a filter that takes it",
       "cod_pais > 100",
       false,
       false,
       {Variant(169), Variant("NUEVO"), Variant(1.0)},
       "3 0 0"},
      {"a filter that leaves it",
       "cod_pais > 100",
       false,
       false,
       {Variant(7), Variant("NUEVO"), Variant(1.0)},
       "2 0 0"},
      {"cached", "", true, false, {Variant(7), Variant("NUEVO"), Variant::Null()}, "4 1 2"},
      {"cached, filtered out", "cod_pais > 100", true, false, {Variant(7), Variant("X")}, "2 1 0"},
      {"a handler changes it", "", false, true, {Variant(7), Variant("NUEVO")}, "4 0 0"},
      {"a required field missing", "", false, false, {Variant::Null(), Variant("NUEVO")}, "2 0 0"},
      {"a value out of range", "", false, false, {Variant(70000), Variant("NUEVO")}, "2 0 0"},
      {"cached, a value out of range",
       "",
       true,
       false,
       {Variant(70000), Variant("NUEVO")},
       "2 0 0"},
      {"a value for the read-only field",
       "",
       false,
       false,
       {Variant(7), Variant("NUEVO"), Variant(1.0), Variant(3)},
       "2 0 0"},
  };
  // The rows as the cursor walks them, the cursor and the change log, or the refusal.
  const auto observe = [](SClientDataSet &ds, const std::function<void()> &append) {
    QStringList seen;
    try {
      append();
    } catch (const Exception &e) {
      seen << QStringLiteral("refused: ") + e.Message();
      // A refused append can leave the dataset in insert state. Cancel drops the pending row and
      // returns the cursor to where it was, hence the "2 0 0" of the refused cases.
      ds.Cancel();
    }
    // The cursor and status must be noted before the walk below, which moves the cursor through
    // all the rows.
    seen << QStringLiteral("%1 %2 %3")
                .arg(ds.RecNo())
                .arg(ds.ChangeCount())
                .arg(static_cast<int>(ds.UpdateStatus()));
    seen << QStringLiteral("bof %1 eof %2").arg(ds.Bof()).arg(ds.Eof());
    for (ds.First(); !ds.Eof(); ds.Next()) {
      QStringList row;
      for (int i = 0; i < ds.FieldCount(); ++i)
        row << (ds.Fields(i).IsNull() ? QStringLiteral("null") : ds.Fields(i).AsString());
      seen << row.join(u'|');
    }
    return seen;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Indexed by the flag of the inner loop: 0 holds what Append, the field writes and Post gave,
    // 1 what AppendRecord gave.
    QStringList ways[2];
    for (const bool byRecord : {false, true}) {
      SClientDataSet ds;
      // The last argument makes cod_pais required, which is what the case with a null country
      // relies on to be refused.
      ds.FieldDefs().Add(QStringLiteral("cod_pais"), TFieldType::ftSmallint, 0, true);
      ds.FieldDefs().Add(QStringLiteral("nom_mpio"), TFieldType::ftString, 30);
      ds.FieldDefs().Add(QStringLiteral("val"), TFieldType::ftFloat);
      ds.FieldDefs().Add(QStringLiteral("fijo"), TFieldType::ftInteger);
      ds.CreateDataSet();
      ds.FieldByName(QStringLiteral("fijo")).SetReadOnly(true);
      for (int pais : {169, 0, 170}) {
        ds.Append();
        ds.Fields(0).SetAsInteger(pais);
        ds.Post();
      }
      // Caching starts after the three rows are posted, so they are not in the change log, and a
      // cached append gives a change count of exactly 1.
      ds.SetCachedUpdates(c.cached);
      ds.SetFilter(QString::fromLatin1(c.filter));
      ds.SetFiltered(true);
      // First and Next put the cursor on the second visible row: the one with 0 when nothing is
      // filtered, the one with 170 under "cod_pais > 100". A refused or filtered-out append must
      // leave it there.
      ds.First();
      ds.Next();
      if (c.beforePost)
        ds.BeforePost = [](TDataSet &d) {
          // For a country of 7 this writes 14 into val, a field the case gives no value for, so
          // the comparison shows whether both ways run the handler before storing the row.
          d.FieldByName(QStringLiteral("val")).SetAsFloat(d.Fields(0).AsInteger() * 2.0);
        };
      ways[byRecord] = observe(ds, [&] {
        if (byRecord) {
          ds.AppendRecord(c.values);
          return;
        }
        ds.Append();
        // Null values are skipped, so those fields keep the null of a fresh row; for the required
        // field the refusal then has to come from Post.
        for (size_t i = 0; i < c.values.size(); ++i)
          if (!c.values[i].IsNull())
            ds.Fields(static_cast<int>(i)).SetValue(c.values[i]);
        ds.Post();
      });
    }
    // The whole observation must agree: any refusal message, cursor, change count, status, flags
    // and rows.
    EXPECT_EQ(ways[1].join(u'\n').toStdString(), ways[0].join(u'\n').toStdString());
    // The list's contains compares whole entries, so the cursor entry must equal the expected text
    // exactly. This also catches both ways being wrong alike, which the comparison above would
    // not.
    EXPECT_TRUE(ways[1].contains(QString::fromLatin1(c.cursor)))
        << ways[1].join(u'\n').toStdString();
  }
}

TEST(DataPacket, XmlRoundTripKeepsTypesNullsAndText) {
  SClientDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("TEX_EROR"), TFieldType::ftMemo);
  ds.FieldDefs().Add(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint);
  ds.FieldDefs().Add(QStringLiteral("VAL_TRAN"), TFieldType::ftFloat);
  ds.FieldDefs().Add(QStringLiteral("FEC_PROC"), TFieldType::ftDateTime);
  ds.FieldDefs().Add(QStringLiteral("IND_ACTI"), TFieldType::ftBoolean);
  ds.FieldDefs().Add(QStringLiteral("BMP_REPO"), TFieldType::ftBlob);
  ds.CreateDataSet();
  // The text mixes what XML treats specially: markup, an ampersand, quotes, an accented letter and
  // a line break. An XML reader turns a raw line break inside an attribute into blanks, so it
  // survives there only when written as character references.
  const QString text = QString::fromUtf8("<b>12:</b>  Cuenta \"5105\" & año\r\nsegunda línea");
  ds.Append();
  ds.FieldByName(QStringLiteral("TEX_EROR")).SetAsString(text);
  ds.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(-3);
  // The fraction .125 is an eighth, exact in binary, so the copy can be compared for equality
  // without a tolerance.
  ds.FieldByName(QStringLiteral("VAL_TRAN")).SetAsFloat(1234567.125);
  ds.FieldByName(QStringLiteral("FEC_PROC")).SetAsDateTime(EncodeDateTime(2024, 3, 5, 13, 4, 5, 6));
  ds.FieldByName(QStringLiteral("IND_ACTI")).SetAsBoolean(true);
  // The length is given because the first byte is zero; without it the array would be built as a C
  // string and come out empty.
  ds.FieldByName(QStringLiteral("BMP_REPO")).SetValue(Variant(QByteArray("\x00\x01\xff", 3)));
  ds.Post();
  ds.Append(); // a row of nulls
  ds.Post();

  SClientDataSet copy;
  // The copy defines no fields beforehand, so their number, order and types must come from the
  // packet itself.
  copy.SetXMLData(ds.XMLData());
  ASSERT_EQ(copy.RecordCount(), 2) << ds.XMLData().toStdString();
  ASSERT_EQ(copy.FieldCount(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(copy.Fields(i).DataType(), ds.Fields(i).DataType()) << i;
  copy.First();
  EXPECT_EQ(copy.FieldByName(QStringLiteral("TEX_EROR")).AsString(), text);
  EXPECT_EQ(copy.FieldByName(QStringLiteral("COD_EMPR")).AsInteger(), -3);
  EXPECT_EQ(copy.FieldByName(QStringLiteral("VAL_TRAN")).AsFloat(), 1234567.125);
  EXPECT_EQ(copy.FieldByName(QStringLiteral("FEC_PROC")).AsDateTime(),
            EncodeDateTime(2024, 3, 5, 13, 4, 5, 6));
  EXPECT_TRUE(copy.FieldByName(QStringLiteral("IND_ACTI")).AsBoolean());
  EXPECT_EQ(copy.FieldByName(QStringLiteral("BMP_REPO")).AsBytes(), QByteArray("\x00\x01\xff", 3));
  copy.Next();
  // A null must come back as a null and not as an empty text, a zero or false.
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(copy.Fields(i).IsNull()) << i;
}

TEST(DataPacket, MalformedPacketsAreRefusedClearly) {
  // In order: no text at all, well-formed XML with the wrong root, a value that is no number in an
  // integer field, and two packets cut off before their end, the first of them also with an
  // unknown field type.
  const char *bad[] = {
      "",
      "<NOPACKET/>",
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA>"
      "<ROWDATA><ROW A=\"x\"/></ROWDATA></DATAPACKET>",
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"nonsense\"/>",
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\"/></FIELDS>",
  };
  for (const char *xml : bad) {
    SClientDataSet ds;
    try {
      ds.SetXMLData(QString::fromUtf8(xml));
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const EDatabaseError &e) {
      // The exception type alone is not enough: the message must say that the packet is invalid,
      // whichever stage of the reading failed.
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Paquete de datos no válido")))
          << e.Message().toStdString();
    }
    // A refused packet must not leave the dataset half open, even when its field list was
    // readable, as in the third one.
    EXPECT_FALSE(ds.Active());
  }
}

// The change log over rows kept by column: a row changed twice keeps the values it was read
// with, a deleted row hides until the log is cancelled, an inserted one goes.
TEST(ClientDataSet, CachedChangesKeepTheRowsAsReadUntilCancelled) {
  SClientDataSet ds;
  MakeDivisions(ds);
  // The four rows are already stored when caching begins, so they count as the rows as read and
  // the change log starts empty.
  ds.SetCachedUpdates(true);
  auto name = [&ds] { return ds.FieldByName(QStringLiteral("nom_mpio")).AsString(); };
  ds.SetRecNo(2);
  ds.Edit();
  ds.FieldByName(QStringLiteral("nom_mpio")).SetAsString(QStringLiteral("UNO"));
  ds.Post();
  // The second edit starts from UNO, but the log must keep Antioquia as the original value;
  // CancelUpdates below has to restore that and not UNO.
  ds.Edit();
  ds.FieldByName(QStringLiteral("nom_mpio")).SetAsString(QStringLiteral("DOS"));
  ds.Post();
  EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usModified);
  EXPECT_EQ(name(), QStringLiteral("DOS"));
  ds.SetRecNo(3);
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Append();
  ds.FieldByName(QStringLiteral("nom_mpio")).SetAsString(QStringLiteral("NUEVO"));
  ds.Post();
  EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usInserted);
  // The log counts changed rows, not posts: one modified twice, one deleted and one inserted make
  // 3.
  EXPECT_EQ(ds.ChangeCount(), 3);
  EXPECT_TRUE(ds.Locate(QStringLiteral("nom_mpio"), Variant(QStringLiteral("DOS"))));
  // Locate searches the rows as they now stand, so a deleted row cannot be found although the log
  // still holds it.
  EXPECT_FALSE(ds.Locate(QStringLiteral("nom_mpio"), Variant(QString::fromUtf8("Bogotá"))));

  // Cancelling undoes all three changes together: the four original rows return to their old
  // positions with their old values, and the inserted row is gone.
  ds.CancelUpdates();
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(ds.RecordCount(), 4);
  ds.SetRecNo(2);
  EXPECT_EQ(name(), QStringLiteral("Antioquia"));
  ds.SetRecNo(3);
  EXPECT_EQ(name(), QString::fromUtf8("Bogotá"));
  EXPECT_FALSE(ds.Locate(QStringLiteral("nom_mpio"), Variant(QStringLiteral("NUEVO"))));
}

// A feed that sends its rows by column, as the application server does.
class ColumnFeed : public TRemoteProviderServer {
public:
  // The field definitions go to the sink once, before any rows. Then come two packets of two rows,
  // a filled one and one of nulls, so records 1 and 3 hold COD_CONT 0 and 1, and records 2 and 4
  // are null.
  void FetchRecords(const QString &, const QString &, const TParams &, TRecordSink &sink) override {
    TFieldDefs defs;
    defs.Add(QStringLiteral("COD_CONT"), TFieldType::ftSmallint);
    defs.Add(QStringLiteral("FEC_PROC"), TFieldType::ftDateTime);
    defs.Add(QStringLiteral("COD_CUEN"), TFieldType::ftFixedChar, 30);
    sink.Fields(defs);
    for (int packet = 0; packet < 2; ++packet) {
      // Each packet needs its own store, because the sink takes it over by move.
      TRowStore rows(defs);
      rows.AppendRow({Variant(int16_t(packet)), Variant::FromDate(45000 + packet),
                      Variant(QStringLiteral("5105"))});
      rows.AppendRow({Variant::Null(), Variant::Null(), Variant::Null()});
      sink.Columns(std::move(rows));
    }
  }
};

TEST(ClientDataSet, RowsByColumnFillTheFieldsOfTheFeedOrTheOnesDefinedBefore) {
  ColumnFeed feed;
  SClientDataSet own;
  own.SetRemoteServer(&feed);
  own.SetProviderName(QStringLiteral("DtsPNmIcEnt"));
  own.Open();
  ASSERT_EQ(own.RecordCount(), 4);
  // Record 3 is the first row of the second packet, so reading 1 here shows that the packets are
  // added one after the other and that the second does not replace the first.
  own.SetRecNo(3);
  EXPECT_EQ(own.FieldByName(QStringLiteral("COD_CONT")).Value().VarType(), varSmallint);
  EXPECT_EQ(own.FieldByName(QStringLiteral("COD_CONT")).AsInteger(), 1);
  EXPECT_EQ(own.FieldByName(QStringLiteral("FEC_PROC")).Value().VarType(), varDate);
  EXPECT_EQ(own.FieldByName(QStringLiteral("COD_CUEN")).AsString(), QStringLiteral("5105"));
  own.Next();
  EXPECT_TRUE(own.FieldByName(QStringLiteral("FEC_PROC")).IsNull());

  // Defined beforehand, in another order and of other types: matched by name and converted.
  SClientDataSet mine;
  mine.SetRemoteServer(&feed);
  mine.SetProviderName(QStringLiteral("DtsPNmIcEnt"));
  // The lower-case name still matches the feed's COD_CUEN, since fields are matched without regard
  // to case.
  mine.FieldDefs().Add(QStringLiteral("cod_cuen"), TFieldType::ftString, 30);
  mine.FieldDefs().Add(QStringLiteral("COD_CONT"), TFieldType::ftFloat);
  mine.Open();
  ASSERT_EQ(mine.RecordCount(), 4);
  mine.SetRecNo(3);
  EXPECT_EQ(mine.FieldByName(QStringLiteral("COD_CONT")).Value().VarType(), varDouble);
  EXPECT_EQ(mine.FieldByName(QStringLiteral("COD_CONT")).AsFloat(), 1.0);
  // Field 0 is the first one defined here, not the feed's first, which is COD_CONT; filling by
  // position would put the wrong column in it.
  EXPECT_EQ(mine.Fields(0).AsString(), QStringLiteral("5105"));
  mine.Next();
  EXPECT_TRUE(mine.FieldByName(QStringLiteral("COD_CONT")).IsNull());
}

TEST(ClientDataSet, FedByALocalProviderInPackets) {
  SClientDataSet source;
  MakeDivisions(source);
  SProvider provider;
  provider.SetDataSet(&source);
  // With packets of 3 rows, the source's 4 rows go out as one packet of 3 and one of 1, the two
  // packets the sink must count.
  provider.SetPacketRows(3);

  struct CountingSink : TRecordSink {
    int packets = 0, rows = 0, fields = 0;
    void Fields(const TFieldDefs &defs) override { fields = defs.Count(); }
    void Rows(std::vector<TRow> &&packet) override {
      ++packets;
      rows += static_cast<int>(packet.size());
    }
  } sink;
  provider.FetchRecords(QString(), TParams(), sink);
  EXPECT_EQ(sink.fields, 4);
  EXPECT_EQ(sink.rows, 4);
  EXPECT_EQ(sink.packets, 2);

  SClientDataSet cds;
  cds.SetProvider(&provider);
  // Fields defined beforehand keep their types: the feed is matched to them by name.
  cds.FieldDefs().Add(QStringLiteral("NOM_MPIO"), TFieldType::ftString, 30);
  // The source holds this field as a 16-bit integer; defining it as a float here makes the value
  // come back as a double.
  cds.FieldDefs().Add(QStringLiteral("COD_DPTO"), TFieldType::ftFloat);
  cds.Open();
  EXPECT_EQ(cds.RecordCount(), 4);
  // The feed offers four fields, but only the two defined beforehand exist in the dataset; the
  // others are left out.
  EXPECT_EQ(cds.FieldCount(), 2);
  cds.Last();
  EXPECT_EQ(cds.FieldByName(QStringLiteral("COD_DPTO")).Value().VarType(), varDouble);
  EXPECT_EQ(cds.FieldByName(QStringLiteral("NOM_MPIO")).AsString(), QStringLiteral("VALLE"));

  SClientDataSet missing;
  missing.SetProvider(&provider);
  // A field the feed does not have makes Open fail instead of staying null, and the dataset
  // remains closed.
  missing.FieldDefs().Add(QStringLiteral("NO_SUCH"), TFieldType::ftString, 3);
  EXPECT_THROW(missing.Open(), EDatabaseError);
  EXPECT_FALSE(missing.Active());

  SClientDataSet orphan;
  // The name is set because the error for a missing provider must mention the dataset, so that the
  // message tells which one was left unconnected.
  orphan.SetName(QStringLiteral("CdsSinProveedor"));
  try {
    orphan.Open();
    ADD_FAILURE() << "opened without a provider";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("CdsSinProveedor")))
        << e.Message().toStdString();
  }

  TProviderRegistry registry;
  registry.Register(QStringLiteral("DtsPTemporal"), &provider);
  SClientDataSet remote;
  remote.SetRemoteServer(&registry);
  // Registered as DtsPTemporal and asked for in lower case: the registry finds providers without
  // regard to case.
  remote.SetProviderName(QStringLiteral("dtsptemporal"));
  remote.Open();
  EXPECT_EQ(remote.RecordCount(), 4);
  remote.Close();
  // A name nobody registered is refused when the dataset is opened, not when the name is set.
  remote.SetProviderName(QStringLiteral("DtsPOtro"));
  EXPECT_THROW(remote.Open(), EDatabaseError);
}

TEST(FromSqlValue, StoredDateForms) {
  // Dates are days counted from 30 December 1899 with the time as a fraction, so 5 March 2024 is
  // 45356, 6:00 adds 0.25, and the epoch itself is 0.0. In the text forms the digits after the
  // point are a fraction of a second: .5 means 500 milliseconds, not 5.
  const TDateTime day = EncodeDate(2024, 3, 5);
  const struct {
    QVariant stored;
    TDateTime expected;
  } cases[] = {
      {QStringLiteral("2024-03-05"), day},
      {QStringLiteral("2024-03-05 10:20:30"), day + EncodeTime(10, 20, 30, 0)},
      {QStringLiteral("2024-03-05 10:20:30.123"), day + EncodeTime(10, 20, 30, 123)},
      {QStringLiteral("2024-03-05T10:20:30.5"), day + EncodeTime(10, 20, 30, 500)},
      {QStringLiteral("2024-03-05 10:20"), day + EncodeTime(10, 20, 0, 0)},
      {QStringLiteral("1899-12-30 00:00:00.000"), 0.0},
      {QVariant(45356.25), day + 0.25},
      {QVariant(QDateTime(QDate(2024, 3, 5), QTime(6, 0))), day + 0.25},
      {QVariant(QDate(2024, 3, 5)), day},
  };
  for (const auto &c : cases) {
    const Variant v = FromSqlValue(c.stored, TFieldType::ftDateTime, QStringLiteral("FEC_PROC"));
    EXPECT_EQ(v.VarType(), varDate) << c.stored.toString().toStdString();
    EXPECT_DOUBLE_EQ(v.AsDate(), c.expected) << c.stored.toString().toStdString();
  }
  // Day-first order, a day that February lacks, an hour past 23 and a plain word must all raise an
  // error, not turn into a null or a shifted date.
  for (const char *bad : {"05/03/2024", "2024-02-30", "2024-03-05 25:00:00", "hoy"})
    EXPECT_THROW(
        FromSqlValue(QString::fromLatin1(bad), TFieldType::ftDateTime, QStringLiteral("FEC_PROC")),
        EConvertError)
        << bad;
  // An SQL null is not a conversion failure: it becomes a null value.
  EXPECT_TRUE(FromSqlValue(QVariant(), TFieldType::ftDateTime, QStringLiteral("F")).IsNull());
}

TEST(DataSetModel, HeadersFromDisplayLabelsAndRowsFromTheDataSet) {
  SClientDataSet ds;
  // The label is set by name before any field exists, so the dataset has to keep it and apply it
  // when MakeDivisions creates the fields.
  ds.SetDisplayLabel(QStringLiteral("cod_pais"), QStringLiteral("Pais"));
  MakeDivisions(ds);
  ds.FieldByName(QStringLiteral("nom_mpio")).SetDisplayLabel(QStringLiteral("Nombre Municipio"));
  // A hidden field takes no column: of the four fields three remain, and FEC_RGPR moves up to
  // column 2.
  ds.FieldByName(QStringLiteral("cod_dpto")).SetVisible(false);
  TDataSource source;
  source.SetDataSet(&ds);
  TDataSetModel model;
  model.SetDataSource(&source);
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Pais"));
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre Municipio"));
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("FEC_RGPR"));
  EXPECT_EQ(model.rowCount(), 4);
  // Model rows count from 0 and records from 1, so row 2 is record 3, Bogotá.
  EXPECT_EQ(model.data(model.index(2, 1)).toString(), QString::fromUtf8("Bogotá"));
  // Row 1 is Antioquia, whose code 5 gave 6 March; the text shows the day first.
  EXPECT_EQ(model.data(model.index(1, 2)).toString(), QStringLiteral("06/03/2024"));

  // The model follows the dataset without being reset by hand: closing leaves it no rows, and
  // creating the dataset again brings the columns back.
  ds.Close();
  EXPECT_EQ(model.rowCount(), 0);
  ds.CreateDataSet();
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Pais"))
      << "labels survive a reopen";
  // Still three columns, so the hidden state of cod_dpto survives the reopen as well as the
  // labels.
  EXPECT_EQ(model.columnCount(), 3);
}

} // namespace
} // namespace nm

namespace nm {
namespace {

TEST(NormalizeStatement, WhiteSpaceOutsideQuotesOnly) {
  // Outside quotes, a run of blanks, tabs or line breaks becomes one space, and both ends are
  // trimmed. The space before a comma is kept, so the second case gives "A , B". Text within
  // single or double quotes stays as it is, line breaks included, because changing it would change
  // the value compared.
  const std::pair<const char *, const char *> cases[] = {
      {"SELECT A\r\nFROM B\r\n", "SELECT A FROM B"},
      {"  SELECT\tA ,  B  ", "SELECT A , B"},
      {"WHERE X = 'a  b'", "WHERE X = 'a  b'"},
      {"WHERE X = \"A\r\nB\"  AND Y", "WHERE X = \"A\r\nB\" AND Y"},
      // A doubled quote ends and reopens the text: the blanks inside stay.
      {"WHERE X = 'it''s  here'  ", "WHERE X = 'it''s  here'"},
      {"", ""},
      {" \r\n\t ", ""},
  };
  for (const auto &[sql, expected] : cases)
    EXPECT_EQ(NormalizeStatement(QString::fromLatin1(sql)), QString::fromLatin1(expected))
        << "statement: " << sql;
}

} // namespace
} // namespace nm
