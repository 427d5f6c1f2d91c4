// Numbered properties as a table per class: a row names the identifier and
// the member it reads and writes, or, for a property with side effects or a
// value of another type, the functions that do. A class's SetNumberedValue
// and GetNumberedValue (SetOption/GetOption for commands) look the id up in
// its own table and hand an id they do not know to the base class, whose
// table ends in the assertion for an unknown identifier.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/Variants.h"

namespace orvane {

template <class C>
struct TNumberedProp {
    int id;
    bool C::*boolMember = nullptr;
    int C::*intMember = nullptr;
    std::string C::*stringMember = nullptr;
    // Used instead of the member when set; a property without a setter (or
    // getter) is read-only (or write-only).
    void (*set)(C& object, const Variant& value) = nullptr;
    void (*get)(const C& object, Variant& value) = nullptr;
};

template <class C, size_t N>
const TNumberedProp<C>* FindNumberedProp(const TNumberedProp<C> (&table)[N], int id) {
    for (const TNumberedProp<C>& p : table)
        if (p.id == id) return &p;
    return nullptr;
}

// Writes the property; false when the table has no writable row for the id.
template <class C, size_t N>
bool SetNumberedProp(const TNumberedProp<C> (&table)[N], C& object, int id, const Variant& value) {
    const TNumberedProp<C>* p = FindNumberedProp(table, id);
    if (!p) return false;
    if (p->set) p->set(object, value);
    else if (p->boolMember) object.*(p->boolMember) = value.AsBoolean();
    else if (p->intMember) object.*(p->intMember) = value.AsInteger();
    else if (p->stringMember) object.*(p->stringMember) = value.AsString();
    else return false;
    return true;
}

// Reads the property; false when the table has no readable row for the id.
template <class C, size_t N>
bool GetNumberedProp(const TNumberedProp<C> (&table)[N], const C& object, int id, Variant& value) {
    const TNumberedProp<C>* p = FindNumberedProp(table, id);
    if (!p) return false;
    if (p->get) p->get(object, value);
    else if (p->boolMember) value = object.*(p->boolMember);
    else if (p->intMember) value = object.*(p->intMember);
    else if (p->stringMember) value = object.*(p->stringMember);
    else return false;
    return true;
}

}  // namespace orvane
