#pragma once

// The error hierarchy of the runtime: every error the module raises is an Exception carrying a
// Spanish message; the walls (Qt handlers, the worker's entry, gRPC handlers, C exports) catch it.

#include <QString>

class QFileDevice;

#include <exception>
#include <string>

namespace nm {

class Exception : public std::exception {
public:
  explicit Exception(QString message)
      : message_(std::move(message)), utf8_(message_.toStdString()) {}
  const QString &Message() const noexcept { return message_; }
  const char *what() const noexcept override { return utf8_.c_str(); }
  // A handler that adds to the message and raises the same error again (`throw;`) keeps its
  // class.
  void SetMessage(QString message) {
    message_ = std::move(message);
    utf8_ = message_.toStdString();
  }

private:
  QString message_;
  std::string utf8_;
};

// Text that is not a number, a date or a time where one was expected; bad date or time parts.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Base of the variant errors.
class EVariantError : public Exception {
public:
  using Exception::Exception;
};

// A variant whose value cannot become the type asked for.
class EVariantTypeCastError : public EVariantError {
public:
  using EVariantError::EVariantError;
};

// An index outside a variant array's bounds.
class EVariantBadIndexError : public EVariantError {
public:
  using EVariantError::EVariantError;
};

// A variant value that does not fit the type asked for.
class EVariantOverflowError : public EVariantError {
public:
  using EVariantError::EVariantError;
};

// An operation that Null does not allow.
class EVariantInvalidNullOpError : public EVariantError {
public:
  using EVariantError::EVariantError;
};

// File and stream failures.
class EInOutError : public Exception {
public:
  using Exception::Exception;
};

// Failures of the database, the SQL access layer and the datasets.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

// A remote call that failed: the server's message, or the endpoint that could not be reached.
class ERemoteError : public Exception {
public:
  using Exception::Exception;
};

// Index outside a string list.
class EStringListError : public Exception {
public:
  using Exception::Exception;
};

// The system's reason for an errno value, in Spanish ("no queda espacio en el disco"); values
// without a text of their own give their number and the C library's text.
QString SystemErrorText(int err);
// Why a file operation failed: the system's reason for the errno it left (read it right after
// the failed call, having cleared it before), else the file's own error text.
QString FileErrorText(const QFileDevice &file, int err);

} // namespace nm
