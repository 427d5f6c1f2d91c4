// Class names at run time. Options and other tables that apply to "exactly
// this class" name the class; the object's dynamic type is compared by name,
// so a derived class never passes for its base.
#pragma once

#include <string>
#include <typeinfo>

namespace orvane {

class TObject;

// The unqualified class name of a type ("TMySQLConnection" for
// orvane::TMySQLConnection); namespaces and the anonymous-namespace marker
// are dropped.
std::string ClassNameOf(const std::type_info& type);

// The unqualified name of the object's most derived class.
std::string ClassNameOf(const TObject& object);

}  // namespace orvane
