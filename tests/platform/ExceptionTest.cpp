#include "platform/Exception.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <typeinfo>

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

// A handler that adds to the message and raises again keeps the error's class, and both forms
// of the message change together.
TEST(Exception, ARaisedAgainErrorKeepsItsClassAndBothFormsOfItsNewMessage) {
  try {
    try {
      throw EVariantOverflowError(QStringLiteral("desbordamiento"));
    } catch (Exception &e) {
      e.SetMessage(QStringLiteral("Año: ") + e.Message());
      throw;
    }
  } catch (const EVariantOverflowError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Año: desbordamiento"));
    EXPECT_STREQ(e.what(), "Año: desbordamiento");
    return;
  } catch (const Exception &e) {
    ADD_FAILURE() << "raised again as another class: " << typeid(e).name();
  }
}

} // namespace
} // namespace nm
