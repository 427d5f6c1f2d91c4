// Field descriptors: one column of the record store (TFieldDesc) and the
// owning, ordered list of them (TFieldDescs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/common/DataTypeInfo.h"
#include "runtime/Classes.h"

namespace orvane {

// Field descriptors.

enum TFieldDescKind : uint8_t {
    fdkData = 0,               // a data field
    fdkCachedCalculated = 1,   // a calculated field kept with the data
    fdkCalculated = 2,         // a calculated field in the calculated area
};

// Describes one column of the store. The members are the descriptor's own
// record; the provider layer fills them when it describes a result.
class TFieldDesc : public TObject {
public:
    ~TFieldDesc() override = default;

    std::string name;          // as the dataset shows it (unique in the list)
    std::string baseName;      // the column name as the server reports it
    uint16_t dataType = itUnknown;
    int16_t subDataType = 0;
    uint16_t length = 0;       // characters or bytes, or precision
    uint16_t scale = 0;
    uint16_t fieldNo = 0;      // 1-based position in the list
    uint16_t baseFieldNo = 0;  // 0-based column of the server's result
    int32_t size = 0;          // bytes in the record
    int32_t offset = 0;        // byte offset in the record
    bool required = false;
    bool readOnly = false;
    bool isKey = false;
    bool fixed = false;        // CHAR column: the fixed-length trim applies
    std::shared_ptr<TObject> objectType;  // type of object and array columns
    TFieldDesc* parentField = nullptr;    // owning object field, borrowed
    bool duplicateName = false;
    TFieldDescKind kind = fdkData;
    bool autoIncrement = false;

    // Copies name, baseName, dataType, subDataType, length, scale, size,
    // offset, required and fieldNo.
    virtual void Assign(const TFieldDesc& source);

    bool HasParent() const { return parentField != nullptr; }
    bool IsBlob() const { return IsBlobDataType(dataType); }
    bool IsComplex() const { return IsComplexDataType(dataType); }
};

// The ordered, owning list of field descriptors.
class TFieldDescs : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    // Index is 0-based.
    TFieldDesc* Items(int index) const { return FItems[size_t(index)].get(); }
    TFieldDesc* operator[](int index) const { return Items(index); }
    TFieldDesc* Add(std::unique_ptr<TFieldDesc> desc);
    // A locally defined data field: a descriptor of the name, type and
    // declared length, sized by the type's size rule.
    TFieldDesc* Add(const std::string& name, uint16_t dataType, int length);
    void Clear() { FItems.clear(); }

    // The lookup of the dataset: top-level names first, then base names (for
    // names holding "." or "[") or child names; nullptr when absent.
    TFieldDesc* FindField(const std::string& name) const;
    // FindField that raises "Field %s not found".
    TFieldDesc* FieldByName(const std::string& name) const;
    // Matching the name only, or the base name only.
    TFieldDesc* FindFieldByName(const std::string& name) const;
    TFieldDesc* FindFieldByBaseName(const std::string& name) const;

private:
    std::vector<std::unique_ptr<TFieldDesc>> FItems;
};

}  // namespace orvane
