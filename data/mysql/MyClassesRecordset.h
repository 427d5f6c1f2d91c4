// The MySQL provider's record set: runs its command with a result requested,
// describes the result's columns as TMySQLFieldDesc field descriptors (the
// MySQL type -> internal type mapping lives here), and converts the text
// protocol's rows straight from the packet buffer into record blocks of the
// store.
//
// Use: SetConnection(a connected TMySQLConnection), GetCommand()->AssignSQL
// (text) and parameters, set options (SetNumberedValue), Open(); the store
// then holds the rows (all of them with FetchAll, else the first block and
// more on navigation); Close() ends the server result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/common/CRAccessRecordSet.h"
#include "data/mysql/MyClassesCommand.h"

namespace orvane {

class TMySQLConnection;

// A result column: the record store's descriptor plus the MySQL view of it.
class TMySQLFieldDesc : public TCRFieldDesc {
public:
    int precision = 0;          // the character length (numeric precision)
    uint8_t mySQLType = 0;      // MYSQL_TYPE_* code
    bool isUnsigned = false;
    bool isPrimary = false;
    bool isBinary = false;      // BINARY flag
    int charsetNr = 0;          // 63: binary data, never converted
    bool isTimestamp = false;   // TIMESTAMP flag: the server sets the value
};

class TMySQLRecordset : public TCRRecordSet {
public:
    // Options of the MySQL record set, beside the store's.
    enum : int {
        prFieldsAsString = 1005,
        prNullForZeroDate = 1006,
        prEnableBoolean = 1014,
        prCreateConnection = 1015,
        prCommandTimeout = 1016,  // handed to the command
        prBinaryAsString = 1034,
        prRowsFetched = 1090,     // read-only
    };

    TMySQLRecordset();
    ~TMySQLRecordset() override;

    // The command is owned; it always requests a result set.
    TMySQLCommand* GetCommand() const override { return FCommand.get(); }
    // Must be a TMySQLConnection (or null).
    void SetConnection(TCRConnection* connection) override;
    TMySQLConnection* GetConnection() const { return FConnection; }

    void SetNumberedValue(int prop, const Variant& value) override;
    void GetNumberedValue(int prop, Variant& value) const override;
    using TCRRecordSet::GetNumberedValue;
    // The MySQL record set's own numbered properties, id -> member.
    static const TNumberedProp<TMySQLRecordset> MyNumberedProps[];

    std::unique_ptr<TFieldDesc> CreateFieldDesc() const override { return std::make_unique<TMySQLFieldDesc>(); }
    TMySQLFieldDesc* MyField(int fieldNo) const { return static_cast<TMySQLFieldDesc*>(Field(fieldNo)); }

    // The descriptors without reading rows: the SELECT is run once with
    // LIMIT 0 (the text is restored afterwards). Prepare() does this.
    void DescribeColumnsOnly();
    // The statement DescribeColumnsOnly sends for a SELECT text.
    static std::string MetadataSQL(const std::string& sql);

    // The row-version (TIMESTAMP) column of a table of the result, and the
    // newest value it held in the rows read so far (0 when none).
    TMySQLFieldDesc* RowVersionField(const TCRTableInfo* table) const;
    double MaxTimestamp(const TCRTableInfo* table) const;

    bool FieldsAsString() const { return FFieldsAsString; }
    bool NullForZeroDate() const { return FNullForZeroDate; }
    bool EnableBoolean() const { return FEnableBoolean; }
    bool CreateConnection() const { return FCreateConnection; }
    bool BinaryAsString() const { return FBinaryAsString; }
    // A result is open on the server (rows may be pending).
    bool HasResult() const { return FCommand->SQLResult() != nullptr; }

protected:
    void InternalOpen() override;
    void InternalClose() override;
    void InternalPrepare() override;
    void ExecuteCommand() override;
    void CreateFieldDescs() override;
    void FieldsLaidOut() override;
    void FetchBlock(TBlockHeader* block, int maxRows, int& rowsRead) override;
    std::unique_ptr<TCRTablesInfo> CreateTablesInfo() const override;

private:
    struct TColumnPlan;
    // Builds one descriptor from a column's metadata.
    void DescribeColumn(const TMYSQL_FIELD& field, int index, bool isShow, TMySQLFieldDesc& desc);
    uint16_t MapType(const TMYSQL_FIELD& field, int charLength) const;
    // Per-column conversion steps, made once per layout.
    void MakePlan();
    // Storing one value of the text protocol: one function per text form of
    // the data type table (TTextForm), picked per column by MakePlan; the
    // date form has one per MySQL text shape.
    using TStoreFn = void (TMySQLRecordset::*)(const TColumnPlan& col, const uint8_t* value, int length,
                                               uint8_t* rec);
    static const TStoreFn StoreForms[TextFormCount];
    struct TDateShape {
        int mySQLType;
        TStoreFn store;
    };
    static const TDateShape DateShapes[2];
    void StoreUnknown(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreString(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreHeapString(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreWideString(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreHeapWideString(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreBytes(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreVarBytes(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreHeapVarBytes(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreBlob(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreMemo(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreWideMemo(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    template <class Fill>
    void StoreInNewBlob(const TColumnPlan& col, uint8_t* rec, Fill&& fill);
    static void WriteBlobBytes(TBlob& blob, const uint8_t* value, int length);
    void StoreBoolean(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreInteger(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreFloat(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreBCD(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreFMTBCD(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreDate(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreTime(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    void StoreTimestamp(const TColumnPlan& col, const uint8_t* value, int length, uint8_t* rec);
    // Stores a date value, or null for an invalid date or the zero date when
    // the options ask for it.
    void FinishDate(const TColumnPlan& col, bool valid, double value, uint8_t* rec);
    // Reads the rest of the result and frees it, and every further result
    // of the statement; the command becomes inactive.
    void FinishResult();
    // Ends a result that is not read to its end (Close before the last row).
    void CloseResult();
    void ReleaseFetchConnection();
    // The connection the result is read from.
    TMySQLConnection& ResultConnection() const;

    std::unique_ptr<TMySQLCommand> FCommand;
    TMySQLConnection* FConnection = nullptr;
    // The second connection rows are read over when FetchAll is off.
    std::unique_ptr<TMySQLConnection> FFetchConnection;
    bool FResultDone = false;  // the open result was read to its end

    bool FFieldsAsString = false;
    bool FNullForZeroDate = true;
    bool FEnableBoolean = true;
    bool FCreateConnection = true;
    bool FBinaryAsString = true;

    std::vector<TColumnPlan> FPlan;
    std::u16string FScratch;  // UTF-16 decoding of heap values and memos
    struct TRowVersion {
        const TCRTableInfo* table;
        TMySQLFieldDesc* field;
        double maxValue;
    };
    std::vector<TRowVersion> FRowVersions;
};

}  // namespace orvane
