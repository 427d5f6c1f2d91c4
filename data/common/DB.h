// The general dataset: a cursor over records with a state machine, field
// objects that read and write one column of the active record, and field
// definitions that describe the columns before the fields exist.
//
// TDataSet knows nothing of where records live. Its descendants supply the
// cursor operations (the Internal... and record-buffer functions); TDataSet
// decides when they run, in which state, and which events fire around them.
// Only one record buffer is shown at a time (there are no attached
// controls), plus a scratch buffer used while moving so that a failed move
// leaves the shown record untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/common/DAErrors.h"
#include "data/common/MemData.h"
#include "runtime/Classes.h"
#include "runtime/Variants.h"

namespace orvane {

class TDataSet;
class TField;

// The dataset states, with their 8-bit codes.
enum TDataSetState : uint8_t {
    dsInactive = 0,
    dsBrowse = 1,
    dsEdit = 2,
    dsInsert = 3,
    dsSetKey = 4,
    dsCalcFields = 5,
    dsFilter = 6,
    dsNewValue = 7,
    dsOldValue = 8,
    dsCurValue = 9,
    dsBlockRead = 10,
    dsInternalCalc = 11,
    dsOpening = 12,
};

// What an error event asks for: raise the error, abort silently, or run the
// failed step again.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
// What the server generates for a field on its own.
enum TAutoRefreshFlag : uint8_t { arNone, arAutoInc, arDefault };

// Results of reading a record into a buffer.
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };

// Where a record buffer stands: on a stored row, before the first, after the
// last, or a new row not yet stored.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// Notifications the dataset sends to itself (and would send to controls).
enum TDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
};

// Field definition attributes.
enum TFieldAttribute : uint8_t {
    faHiddenCol = 1 << 0,
    faReadonly = 1 << 1,
    faRequired = 1 << 2,
    faLink = 1 << 3,
    faUnNamed = 1 << 4,
    faFixed = 1 << 5,
};

// ---------------------------------------------------------------------------
// Field definitions

class TFieldDef : public TObject {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    int FieldNo = 0;         // 1-based
    uint8_t Attributes = 0;  // TFieldAttribute bits
    bool Required() const { return (Attributes & faRequired) != 0; }
    void SetRequired(bool value) {
        Attributes = value ? uint8_t(Attributes | faRequired) : uint8_t(Attributes & ~faRequired);
    }
};

class TFieldDefs : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    TFieldDef* Items(int index) const { return FItems.at(size_t(index)).get(); }
    TFieldDef* operator[](int index) const { return Items(index); }
    // Appends a definition with the next field number.
    TFieldDef* AddFieldDef();
    TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
    void Clear() { FItems.clear(); FUpdated = false; }
    // By name, compared without regard to letter case; nullptr when absent.
    TFieldDef* Find(std::string_view name) const;

    // The definitions describe the current result shape.
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool value) { FUpdated = value; }

private:
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool FUpdated = false;
};

// ---------------------------------------------------------------------------
// Fields

// One column of the dataset's active record. A field reads and writes its
// value through the dataset, which picks the record buffer by its state.
class TField : public TObject {
public:
    using TFieldNotifyEvent = std::function<void(TField& sender)>;

    TField(int size, TFieldType dataType);
    ~TField() override;

    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& value) { FFieldName = value; }
    // The name shown in messages: the display label when set, else the name.
    const std::string& DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& value) { FDisplayLabel = value; }
    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int value) { FFieldNo = value; }
    TFieldType DataType() const { return FDataType; }
    // Characters for text fields, bytes for byte fields, else 0.
    int Size() const { return FSize; }
    void SetSize(int value) { FSize = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Required() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind value) { FFieldKind = value; }
    TAutoRefreshFlag AutoGenerateValue() const { return FAutoGenerateValue; }
    void SetAutoGenerateValue(TAutoRefreshFlag value) { FAutoGenerateValue = value; }
    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* value) { FDataSet = value; }
    // Bytes of the value in its storage form (text: with the terminator).
    virtual int DataSize() const { return 0; }
    bool IsBlob() const;

    // Value access. A null value reads as empty text, 0 or false.
    bool IsNull() const;
    virtual std::string AsString() const;
    virtual void SetAsString(const std::string& value);
    virtual std::u16string AsWideString() const;
    virtual void SetAsWideString(const std::u16string& value);
    virtual int64_t AsLargeInt() const;
    int AsInteger() const { return int(AsLargeInt()); }
    virtual void SetAsInteger(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    // Null as Variant::Null().
    virtual Variant AsVariant() const;
    virtual void SetAsVariant(const Variant& value);
    // The value as the record held it before the pending edit (null for a
    // new record).
    Variant OldValue() const;
    // Sets the field null.
    void Clear();

    // Raw access in the storage form: GetData copies the value into dest
    // (destSize bytes) and returns false when the value is null; SetData
    // writes it (nullptr sets null).
    bool GetData(void* dest, size_t destSize) const;
    void SetData(const void* source);

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

    // Called by the dataset around a write.
    void Validate();
    void Change();

protected:
    TDataSet& CheckDataSet() const;

    std::string FFieldName;
    std::string FDisplayLabel;
    int FFieldNo = 0;
    TFieldType FDataType;
    int FSize;
    bool FReadOnly = false;
    bool FRequired = false;
    TFieldKind FFieldKind = fkData;
    TAutoRefreshFlag FAutoGenerateValue = arNone;
    TDataSet* FDataSet = nullptr;  // borrowed; the dataset owns the field
};

// 8-bit text in the ANSI code page.
class TStringField : public TField {
public:
    explicit TStringField(int size = 20, TFieldType dataType = ftString) : TField(size, dataType) {}
    int DataSize() const override { return FSize + 1; }
    bool FixedChar() const { return FFixedChar; }
    void SetFixedChar(bool value) { FFixedChar = value; }
    std::string AsString() const override;
    // The text is cut to Size characters; a field whose data size is above
    // 8192 bytes passes the whole text and lets the store cut it.
    void SetAsString(const std::string& value) override;
    std::u16string AsWideString() const override;
    void SetAsWideString(const std::u16string& value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

private:
    bool FFixedChar = false;
};

// UTF-16 text.
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(int size = 20, TFieldType dataType = ftWideString)
        : TStringField(size, dataType) {}
    int DataSize() const override { return 2 * FSize + 2; }
    // 8-bit text converts through the ANSI code page.
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    std::u16string AsWideString() const override;
    // Cut to Size characters (the same 8192-byte rule as for 8-bit text).
    void SetAsWideString(const std::u16string& value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};

// The other field classes read and write through the store's variant
// conversions; they differ in their type and data size.
#define ORVANE_SIMPLE_FIELD(Name, Base, Type, Bytes)                                  \
    class Name : public Base {                                                        \
    public:                                                                           \
        explicit Name(int size = 0, TFieldType dataType = Type) : Base(size, dataType) {} \
        int DataSize() const override { return Bytes; }                               \
    };

class TNumericField : public TField {
public:
    using TField::TField;
};
ORVANE_SIMPLE_FIELD(TIntegerField, TNumericField, ftInteger, 4)
ORVANE_SIMPLE_FIELD(TSmallintField, TIntegerField, ftSmallint, 2)
ORVANE_SIMPLE_FIELD(TWordField, TIntegerField, ftWord, 2)
ORVANE_SIMPLE_FIELD(TAutoIncField, TIntegerField, ftAutoInc, 4)
ORVANE_SIMPLE_FIELD(TLargeintField, TNumericField, ftLargeint, 8)
ORVANE_SIMPLE_FIELD(TFloatField, TNumericField, ftFloat, 8)
ORVANE_SIMPLE_FIELD(TCurrencyField, TFloatField, ftCurrency, 8)
ORVANE_SIMPLE_FIELD(TBCDField, TNumericField, ftBCD, 8)
ORVANE_SIMPLE_FIELD(TFMTBCDField, TNumericField, ftFMTBcd, int(sizeof(TBcd)))
ORVANE_SIMPLE_FIELD(TBooleanField, TField, ftBoolean, 2)
ORVANE_SIMPLE_FIELD(TDateTimeField, TField, ftDateTime, 8)
ORVANE_SIMPLE_FIELD(TDateField, TDateTimeField, ftDate, 4)
ORVANE_SIMPLE_FIELD(TTimeField, TDateTimeField, ftTime, 4)
ORVANE_SIMPLE_FIELD(TSQLTimeStampField, TField, ftTimeStamp, int(sizeof(TSQLTimeStamp)))
ORVANE_SIMPLE_FIELD(TVariantField, TField, ftVariant, int(sizeof(Variant)))
ORVANE_SIMPLE_FIELD(TObjectField, TField, ftADT, 0)
ORVANE_SIMPLE_FIELD(TADTField, TObjectField, ftADT, 0)
ORVANE_SIMPLE_FIELD(TArrayField, TObjectField, ftArray, 0)
ORVANE_SIMPLE_FIELD(TDataSetField, TObjectField, ftDataSet, 0)
ORVANE_SIMPLE_FIELD(TReferenceField, TDataSetField, ftReference, 0)
ORVANE_SIMPLE_FIELD(TDACursorField, TField, ftCursor, 0)

// Fixed and variable runs of bytes.
class TBinaryField : public TField {
public:
    using TField::TField;
    // The bytes as 8-bit text, one character per byte.
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
};
ORVANE_SIMPLE_FIELD(TBytesField, TBinaryField, ftBytes, FSize)
class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(int size = 16, TFieldType dataType = ftVarBytes) : TBytesField(size, dataType) {}
    int DataSize() const override { return FSize + 2; }
};

// Fixed-length GUID text.
class TGuidField : public TStringField {
public:
    explicit TGuidField(int size = 38, TFieldType dataType = ftGuid) : TStringField(size, dataType) {}
};

// Blob, memo and wide memo: the record holds a reference to a blob object.
class TBlobField : public TField {
public:
    explicit TBlobField(int size = 0, TFieldType dataType = ftBlob) : TField(size, dataType) {}
    int DataSize() const override { return 0; }
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    std::u16string AsWideString() const override;
    void SetAsWideString(const std::u16string& value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    // The blob object of the active record, none when the record has none.
    TBlob* GetBlob() const;
};
ORVANE_SIMPLE_FIELD(TMemoField, TBlobField, ftMemo, 0)
ORVANE_SIMPLE_FIELD(TWideMemoField, TMemoField, ftWideMemo, 0)
ORVANE_SIMPLE_FIELD(TGraphicField, TBlobField, ftGraphic, 0)

#undef ORVANE_SIMPLE_FIELD

// Creates the field object for a field type: nullptr for a type without a
// field class.
std::unique_ptr<TField> CreateFieldOfType(TFieldType dataType, int size);

// The dataset's fields in order.
class TFields : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    TField* Fields(int index) const { return FItems.at(size_t(index)).get(); }
    TField* operator[](int index) const { return Fields(index); }
    void Add(std::unique_ptr<TField> field) { FItems.push_back(std::move(field)); }
    void Clear() { FItems.clear(); }
    // The first field whose name matches without regard to letter case.
    TField* FindField(std::string_view name) const;

private:
    std::vector<std::unique_ptr<TField>> FItems;
};

// ---------------------------------------------------------------------------
// The dataset

class TDataSet : public TComponent {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
    using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, EDatabaseError& e, TDataAction& action)>;

    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // Open in every state but inactive and opening.
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    // Setting the current value does nothing.
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }

    TFieldDefs& FieldDefs() { return FFieldDefs; }
    TFields& Fields() { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    // By name, without regard to letter case (Unicode, locale-aware).
    TField* FindField(std::string_view name) const;
    // FindField that fails with "Field '%s' not found" (with the dataset's name).
    TField* FieldByName(std::string_view name) const;
    TField* FieldNamed(std::u16string_view name) const;

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    // No record in the buffers: a closed dataset or an empty result.
    bool IsEmpty() const { return !FHasRecord && FState != dsInsert; }
    virtual int RecordCount() const { return 0; }
    virtual int RecNo() const { return 0; }

    // Editing.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // A field changed since the last state change.
    bool Modified() const { return FModified; }
    // The modifiable test; failing it raises "Cannot modify a read-only dataset".
    virtual bool CanModify() const { return !FReadOnly; }
    bool ReadOnly() const { return FReadOnly; }
    virtual void SetReadOnly(bool value) { FReadOnly = value; }

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

    // Field value access, called by the fields. GetFieldData returns false
    // for a null value (and for an empty browse dataset, which has no record).
    virtual bool GetFieldData(const TField& field, void* dest, size_t destSize) const = 0;
    // Writes in the states that allow it; nullptr sets the field null.
    virtual void SetFieldData(TField& field, const void* source) = 0;
    virtual Variant GetFieldVariant(const TField& field) const = 0;
    virtual void SetFieldVariant(TField& field, const Variant& value) = 0;
    // The blob object of a blob field in the active record.
    virtual TBlob* GetFieldBlob(const TField& field) const = 0;

    // Runs a read or write in another state (the old-value state for old
    // values); RestoreState returns to the saved one.
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state);

    // The record buffer the fields read in the current state.
    uint8_t* ActiveBuffer() const { return FActiveBuffer.get(); }

protected:
    // Cursor interface for the descendants.
    virtual std::unique_ptr<uint8_t[]> AllocRecordBuffer() = 0;
    // Releases what the buffer holds before its memory goes.
    virtual void FreeRecordBuffer(uint8_t* buffer) { (void)buffer; }
    virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInitRecord(uint8_t* buffer) = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    // Default: checks the required fields.
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    // Positions the store on the record of the buffer.
    virtual void InternalSetToRecord(uint8_t* buffer) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const = 0;
    virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
    // Copies the bookmark of one buffer into another.
    virtual void CopyBookmark(const uint8_t* source, uint8_t* dest) = 0;
    virtual void ClearCalcFields(uint8_t* buffer) { (void)buffer; }
    virtual void GetCalcFields(uint8_t* buffer);
    virtual void InternalInitFieldDefs() = 0;
    // Frees the values an edit buffer owns (fields of attached controls).
    virtual void FreeFieldBuffers() {}

    // Open and close of the cursor; descendants wrap them.
    virtual void OpenCursor();
    virtual void CloseCursor();
    // After AfterOpen (and AfterScroll) fired.
    virtual void OpenComplete() {}

    // Creates the default fields from the definitions.
    void CreateFields();
    void DestroyFields();
    bool DefaultFields() const { return FDefaultFields; }

    // Internal state changes without events.
    void SetState(TDataSetState value);
    void CheckActive() const;
    void CheckInactive() const;
    // Posts a modified pending row, else cancels it.
    void CheckBrowseMode();
    void CheckCanModify() const;
    // Runs a step under the error-event protocol.
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
    // Positions the store on the active record.
    void UpdateCursorPos();
    // Re-reads the active record after a change of the store.
    void Resync();
    virtual void DataEvent(TDataEvent event, TField* field = nullptr);
    // Checks every required field before a post.
    void CheckRequiredFields();

    // Allocates the buffers and reads the first record.
    void ActivateBuffers();
    void FreeBuffers();

    void DoEvent(const TDataSetNotifyEvent& event) {
        if (event) event(*this);
    }

    TDataSetState FState = dsInactive;
    TDataSetState FSavedState = dsInactive;
    std::unique_ptr<uint8_t[]> FActiveBuffer;
    std::unique_ptr<uint8_t[]> FScratchBuffer;
    bool FHasRecord = false;  // the active buffer holds a record
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FReadOnly = false;
    bool FDefaultFields = true;
    TFieldDefs FFieldDefs;
    TFields FFields;

private:
    void BeginInsertAppend();
    void EndInsertAppend();
    // Reads into the scratch buffer and swaps on success.
    TGetResult MoveBy(TGetMode mode);
};

}  // namespace orvane
