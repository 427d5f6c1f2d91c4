// The MySQL side of the update layer: the generator that also records where
// each parameter marker stands (so the command can splice literals in
// without lexing), writes MySQL's lock clauses and row-version conditions;
// the dataset service that reads keys and auto-increment columns from the
// result's column flags; and the updater that hands the marker positions to
// the command and reads back the server's insert id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/common/DBAccessUpdate.h"

namespace orvane {

class TCustomMyDataSetService;
class TCustomMyDataSetUpdater;

// A marker of a MySQL statement: which builder holds it and where.
class TMyParamInfo : public TDAParamInfo {
public:
    const AnsiStringBuilder* SB = nullptr;
    size_t Offset = 0;  // 0-based offset of the marker in SB
};

// The row lock a lock statement takes.
enum TMyLockType : uint8_t {
    mltForUpdate,      // exclusive: "FOR UPDATE"
    mltLockInShareMode // shared: "LOCK IN SHARE MODE"
};

class TCustomMySQLGenerator : public TDASQLGenerator {
public:
    explicit TCustomMySQLGenerator(TCustomMyDataSetService& service);

    // The 1-based character position of marker i in the last generated text.
    int MarkerPosition(int index) const;

protected:
    std::string TableName() const override;
    std::unique_ptr<TDAParamInfo> NewParamInfo(TBuilderKind builder, size_t offset) override;
    void GenerateConditions(TStatementType statementType, const std::vector<TFieldDesc*>& keyFields,
                            const std::vector<TFieldDesc*>& dataFields, int index) override;
    void GenerateLockSQL(const std::vector<TFieldDesc*>& keyFields,
                         const std::vector<TFieldDesc*>& dataFields, int index) override;
    void GenerateRefreshQuickSQL(const std::vector<TFieldDesc*>& keyFields,
                                 const std::vector<TFieldDesc*>& dataFields) override;
    void GenerateRefreshCheckDeletedSQL(const std::vector<TFieldDesc*>& keyFields,
                                        const std::vector<TFieldDesc*>& dataFields) override;
    std::unique_ptr<TParser> CreateParser(const std::string& text) const override;

    TCustomMyDataSetService& FMyService;
};

class TCustomMyDataSetUpdater : public TDADataSetUpdater {
public:
    explicit TCustomMyDataSetUpdater(TCustomMyDataSetService& service);

protected:
    // The command gets the position of every marker, so that it splices the
    // literals in without lexing the text.
    void SetMarkerPositions(TStatementType statementType, TCRCommand& command, bool generated) override;
    // Writes the insert id of the statement's OK result into the
    // auto-increment field of the record.
    void StoreInsertId() override;

    TCustomMyDataSetService& FMyService;
};

class TCustomMyDataSetService : public TDADataSetService {
public:
    explicit TCustomMyDataSetService(TMemDataSet& dataSet);

    void SetProp(int prop, const Variant& value) override;
    void GetProp(int prop, Variant& value) const override;

    void CloseCursor() override;

    TCustomMySQLGenerator& MySQLGenerator() { return static_cast<TCustomMySQLGenerator&>(SQLGenerator()); }

    // Row-version checking in UPDATE and DELETE (option CheckRowVersion).
    bool CheckRowVersion() const { return FCheckRowVersion; }
    // The row-version column among the updating table's data fields: the
    // foremost one the server flags as auto-updated, else the last TIMESTAMP
    // column; none when there is no TIMESTAMP column.
    TFieldDesc* TimestampField() const { return FTimestampField; }
    // The newest row version the record set has seen of the updating table.
    virtual bool NewestTimestamp(double& value) const;
    TMyLockType LockType() const { return FLockType; }
    void SetLockType(TMyLockType value) { FLockType = value; }

protected:
    std::unique_ptr<TDASQLGenerator> CreateSQLGenerator() override;
    std::unique_ptr<TDataSetUpdater> CreateDataSetUpdater() override;
    std::unique_ptr<TSQLInfo> CreateSQLInfo() const override;
    void FlagReadOnlyFields() override;
    std::vector<TFieldDesc*> CollectKeyFields() override;

private:
    void ChooseTimestampField();

    bool FCheckRowVersion = false;
    TFieldDesc* FTimestampField = nullptr;
    TMyLockType FLockType = mltForUpdate;
};

}  // namespace orvane
