#include "platform/Exception.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

TEST(Exception, CarriesItsMessageAsTextAndUtf8) {
  try {
    throw EConvertError(QStringLiteral("'31/02/2024' no es una fecha válida"));
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("'31/02/2024' no es una fecha válida"));
    EXPECT_STREQ(e.what(), "'31/02/2024' no es una fecha válida");
  }
}

TEST(Exception, VariantCastErrorsAreVariantErrors) {
  EXPECT_THROW(throw EVariantTypeCastError(QStringLiteral("x")), EVariantError);
}

} // namespace
} // namespace nm
