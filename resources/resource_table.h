// resource_table.h - the program's resources, compiled into the executable.
//
// The build generates the skin (see make_skin.cpp) and turns each file into
// one entry of this table. Bitmaps carry the type number 2 (Win32's
// RT_BITMAP) and no type name; data blocks carry a type name such as "BINARY".
#ifndef RESOURCES_RESOURCE_TABLE_H
#define RESOURCES_RESOURCE_TABLE_H

namespace resources {

constexpr unsigned TYPE_BITMAP = 2;

struct Entry {
  unsigned type_id;       // a number type, 0 when the type has a name
  const char* type_name;  // nullptr for a number type
  unsigned id;
  const unsigned char* bytes;  // nullptr: the entry exists but cannot be loaded
  unsigned size;
};

extern const Entry table[];
extern const unsigned table_count;

}  // namespace resources

#endif
