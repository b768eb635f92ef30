/*
 * Loads the whole file in the constructor into a list of sections, each with its keys in order,
 * and answers later reads from that list without touching the file again. The lookups share
 * find(), and ReadBool rests on ReadInteger, which rests on ReadString. When the file cannot be
 * opened the list stays empty, so the value readers give the caller's default.
 */
#include "platform/IniFile.h"

#include "platform/NumberFormat.h"

#include <QFile>

#include <algorithm>

#include <ini.h>

namespace nm {

namespace {

// Settings files of the suite may be UTF-8 or the Windows single-byte code page.
QString decode(const char *text) {
  // Bytes that are not valid UTF-8 decode to the replacement character, which selects Latin-1: a
  // lone byte E9 becomes é. The choice is made for each text, so one file may mix both encodings.
  QString s = QString::fromUtf8(text);
  if (s.contains(QChar::ReplacementCharacter))
    s = QString::fromLatin1(text);
  return s;
}

} // namespace

TIniFile::TIniFile(const QString &fileName) : fileName_(fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly))
    return;
  // Leading blanks are dropped first: on Windows an indented line is an ordinary key, where inih
  // would read it as the continuation of the previous value.
  QByteArray bytes;
  for (const QByteArray &line : f.readAll().split('\n'))
    bytes += line.trimmed() + '\n';
  // It captures nothing, so it converts to the C function pointer inih takes; the section list
  // arrives through user.
  auto handler = [](void *user, const char *section, const char *name, const char *value) -> int {
    auto *self = static_cast<std::vector<Section> *>(user);
    const QString sec = decode(section ? section : "");
    auto it = std::find_if(self->begin(), self->end(), [&](const Section &s) {
      return s.name.compare(sec, Qt::CaseInsensitive) == 0;
    });
    // A section name met again adds its keys to the first section of that name.
    if (it == self->end()) {
      self->push_back(Section{sec, {}});
      // push_back may move the elements, so the iterator is taken again.
      it = self->end() - 1;
    }
    if (name) {
      const QString key = decode(name);
      bool exists = std::any_of(it->entries.begin(), it->entries.end(), [&](const auto &e) {
        return e.first.compare(key, Qt::CaseInsensitive) == 0;
      });
      if (!exists)
        it->entries.emplace_back(key, decode(value ? value : ""));
    }
    // Zero would report this line to inih as an error.
    return 1;
  };
  // Lines inih cannot parse are skipped, as Windows does; only an unreadable file fails.
  ini_parse_string(bytes.constData(), handler, &sections_);
  loaded_ = true;
}

const TIniFile::Section *TIniFile::find(const QString &section) const {
  for (const Section &s : sections_)
    if (s.name.compare(section, Qt::CaseInsensitive) == 0)
      return &s;
  return nullptr;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
  if (const Section *s = find(section))
    for (const auto &[k, v] : s->entries)
      if (k.compare(key, Qt::CaseInsensitive) == 0)
        return v;
  return def;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const {
  if (!ValueExists(section, key))
    return def;
  // The parsing is 32-bit: $FFFFFFFF gives -1, while an empty value or 2147483648 gives def.
  return StrToIntDef(ReadString(section, key, QString()), def);
}

// Words are not understood: the value true is not a number, so it gives def.
bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString &section) const {
  return find(section) != nullptr;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const {
  if (const Section *s = find(section))
    for (const auto &e : s->entries)
      if (e.first.compare(key, Qt::CaseInsensitive) == 0)
        return true;
  return false;
}

QStringList TIniFile::ReadSection(const QString &section) const {
  QStringList keys;
  if (const Section *s = find(section))
    for (const auto &e : s->entries)
      keys << e.first;
  return keys;
}

QStringList TIniFile::ReadSections() const {
  QStringList names;
  for (const Section &s : sections_)
    names << s.name;
  return names;
}

} // namespace nm
