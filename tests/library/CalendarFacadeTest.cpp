/*
 * Checks that SentenciaWhere extracts the WHERE line from a dataset's command text, returns an
 * empty string without one and throws on null.
 */
#include "library/UGnLibre.h"

#include "framework/data/SClientDataSet.h"
#include "platform/Exception.h"
#include "tests/library/CalendarTestSupport.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

TEST(TDtmGnLibreTexts, SentenciaWhereReadsTheDatasetsCommandText) {
  TDtmGnLibre library;
  SClientDataSet query;
  query.SetCommandText(QStringLiteral("SELECT A FROM T\r\nWHERE X = 1\r\nORDER BY A"));
  // The cut falls at the line feed, so the carriage return stays.
  EXPECT_EQ(library.SentenciaWhere(&query), QStringLiteral("WHERE X = 1\r"));
  query.SetCommandText(QStringLiteral("SELECT A FROM T"));
  EXPECT_EQ(library.SentenciaWhere(&query), QString());
  EXPECT_THROW(library.SentenciaWhere(static_cast<const SClientDataSet *>(nullptr)), Exception);
}

} // namespace
} // namespace nm
