#pragma once

// Read-only settings files in INI form, parsed with inih. Sections and keys are compared without
// regard to case; the first occurrence of a key wins; values keep their text with the blanks
// around them removed. A missing file reads as an empty one, as on Windows.

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace nm {

class TIniFile {
public:
  explicit TIniFile(const QString &fileName);

  const QString &FileName() const { return fileName_; }
  // False when the file could not be read (missing or unreadable): every value is the default.
  bool Loaded() const { return loaded_; }

  QString ReadString(const QString &section, const QString &key, const QString &def) const;
  // Decimal or hexadecimal ($, 0x) integer text; the default when absent or not a number.
  int ReadInteger(const QString &section, const QString &key, int def) const;
  // 0 is false, any other integer true; the default when absent or not a number.
  bool ReadBool(const QString &section, const QString &key, bool def) const;
  bool SectionExists(const QString &section) const;
  bool ValueExists(const QString &section, const QString &key) const;
  // Keys of one section in file order; section names in file order.
  QStringList ReadSection(const QString &section) const;
  QStringList ReadSections() const;

private:
  struct Section {
    QString name;
    std::vector<std::pair<QString, QString>> entries; // key as written, value
  };
  const Section *find(const QString &section) const;

  QString fileName_;
  bool loaded_ = false;
  std::vector<Section> sections_;
};

} // namespace nm
