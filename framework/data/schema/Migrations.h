#pragma once

// The embedded migration files.

#include <vector>

namespace nm::schema {

struct Migration {
  const char *dialect; // "sqlite" or "pg"
  const char *name;    // file name without extension, e.g. "001_base"
  const char *text;
};

// Every migration of every dialect, ordered by dialect and name.
const std::vector<Migration> &AllMigrations();

} // namespace nm::schema
