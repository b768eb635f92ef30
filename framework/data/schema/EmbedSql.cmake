# Writes OUTPUT, a C++ source with every migration file as text, ordered by dialect and name.
# Called with -DOUTPUT=... -DFILES=<dialect>/<name>.sql;... -DSOURCE_DIR=...
list(SORT FILES)
set(body "")
foreach(rel IN LISTS FILES)
  get_filename_component(dialect "${rel}" DIRECTORY)
  get_filename_component(name "${rel}" NAME_WE)
  file(READ "${SOURCE_DIR}/${rel}" text)
  string(APPEND body "  {\"${dialect}\", \"${name}\", R\"nmsql(${text})nmsql\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from framework/data/schema/*/*.sql; edit those files instead.\n"
"#include \"framework/data/schema/Migrations.h\"\n\n"
"namespace nm::schema {\n\n"
"const std::vector<Migration> &AllMigrations() {\n"
"  static const std::vector<Migration> migrations = {\n${body}  };\n"
"  return migrations;\n}\n\n} // namespace nm::schema\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
