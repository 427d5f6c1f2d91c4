/*
 * Copies field descriptors and keeps the owning list's adding and name lookup. Lookups compare
 * names case-insensitively with AnsiSameText and return the first match in list order, as a
 * borrowed pointer.
 */
#include "data/common/FieldDesc.h"

#include "data/common/DAErrors.h"
#include "platform/AnsiStrings.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ===========================================================================
// Field descriptors

void TFieldDesc::Assign(const TFieldDesc& source) {
    // Only these ten members are copied; readOnly, isKey, parentField, objectType and the other
    // flags keep the target's values.
    name = source.name;
    baseName = source.baseName;
    dataType = source.dataType;
    subDataType = source.subDataType;
    length = source.length;
    scale = source.scale;
    size = source.size;
    offset = source.offset;
    required = source.required;
    fieldNo = source.fieldNo;
}

TFieldDesc* TFieldDescs::Add(const std::string& name, uint16_t dataType, int length) {
    auto desc = std::make_unique<TFieldDesc>();
    desc->name = name;
    desc->dataType = dataType;
    desc->length = uint16_t(length);
    // The size comes from the untruncated length, while the stored length keeps only its low 16
    // bits.
    desc->size = DataTypeSize(dataType, length);
    return Add(std::move(desc));
}

TFieldDesc* TFieldDescs::Add(std::unique_ptr<TFieldDesc> desc) {
    FItems.push_back(std::move(desc));
    // The pointer stays valid until Clear or the list's destruction frees the descriptor.
    return FItems.back().get();
}

TFieldDesc* TFieldDescs::FindField(const std::string& name) const {
    for (const auto& f : FItems)
        if (!f->parentField && AnsiSameText(f->name, name)) return f.get();
    // A qualified name matches any descriptor's base name, children included; a plain one falls
    // back to child fields' names.
    if (name.find_first_of(".[") != std::string::npos) {
        for (const auto& f : FItems)
            if (AnsiSameText(f->baseName, name)) return f.get();
    } else {
        for (const auto& f : FItems)
            if (f->parentField && AnsiSameText(f->name, name)) return f.get();
    }
    return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(const std::string& name) const {
    TFieldDesc* f = FindField(name);
    if (!f) throw EDatabaseError(Format("Field %s not found", {Arg(name)}));
    return f;
}

TFieldDesc* TFieldDescs::FindFieldByName(const std::string& name) const {
    for (const auto& f : FItems)
        if (AnsiSameText(f->name, name)) return f.get();
    return nullptr;
}

TFieldDesc* TFieldDescs::FindFieldByBaseName(const std::string& name) const {
    for (const auto& f : FItems)
        if (AnsiSameText(f->baseName, name)) return f.get();
    return nullptr;
}

}  // namespace orvane
