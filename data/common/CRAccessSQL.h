// Provider-level SQL helpers: identifier quoting and normalisation
// (TSQLInfo) and the list of tables a query reads from (TCRTablesInfo), which
// the update layer picks its updating table from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Classes.h"

namespace orvane {

// How the server folds unquoted identifiers.
enum TIdentCase : uint8_t { icUpper, icLower, icMixed };

// Quoting rules of one server's SQL dialect. The base class is standard SQL:
// double quotes, unquoted names folded to upper case.
class TSQLInfo : public TObject {
public:
    virtual char LeftQuote() const { return '"'; }
    virtual char RightQuote() const { return '"'; }
    virtual TIdentCase IdentCase() const { return icUpper; }

    // Begins and ends with the quote characters.
    virtual bool IsQuoted(const std::string& name) const;
    // Quotes the name (doubling the quote character inside); a quoted name
    // is returned unchanged.
    virtual std::string Quote(const std::string& name) const;
    // The text between the quotes, doubled quote characters reduced to one;
    // an unquoted name is returned unchanged.
    virtual std::string Unquote(const std::string& name) const;
    // True when the name cannot be written without quotes: it does not start
    // with an ASCII letter, holds a character other than an ASCII letter,
    // digit, '_' or '$', or (for a folding dialect) letters of the other case.
    virtual bool NeedsQuoting(const std::string& name) const;
    std::string QuoteWhenNeeded(const std::string& name) const;
    // Normalises each dot-separated part: quoted when quoteNames is on or
    // the part needs quotes (and unquote is off), unquoted otherwise.
    std::string NormalizeObjectName(const std::string& name, bool quoteNames = false, bool unquote = false) const;

    struct TQualifiedName {
        std::string catalog;
        std::string schema;  // the database, for MySQL
        std::string name;
    };
    // Cuts the name at dots from the right, ignoring dots inside quotes.
    TQualifiedName SplitQualifiedName(const std::string& name) const;

protected:
    // Characters that open and close a quoted part.
    virtual bool IsQuoteChar(char c) const { return c == LeftQuote() || c == RightQuote(); }

private:
    std::string NormalizePart(const std::string& part, bool quoteNames, bool unquote) const;
};

class TCRTablesInfo;

// One table of a query: its name, its alias and its place in the list.
class TCRTableInfo : public TObject {
public:
    explicit TCRTableInfo(TCRTablesInfo* owner) : FOwner(owner) {}

    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& value);
    const std::string& TableAlias() const { return FTableAlias; }
    void SetTableAlias(const std::string& value);
    int Index() const { return FIndex; }

private:
    friend class TCRTablesInfo;
    TCRTablesInfo* FOwner;
    std::string FTableName;
    std::string FTableAlias;
    int FIndex = -1;
};

// The owned, ordered list of a query's tables with two sorted,
// case-insensitive lookups (by name and by alias). Between BeginUpdate and
// EndUpdate the lookups are not maintained and scan the list instead.
class TCRTablesInfo : public TObject {
public:
    using TTableInfoFactory = std::function<std::unique_ptr<TCRTableInfo>(TCRTablesInfo* owner)>;

    // The factory makes the table infos of the provider's class.
    explicit TCRTablesInfo(TTableInfoFactory factory = nullptr);
    ~TCRTablesInfo() override;

    TCRTableInfo* Add();
    // Index of the first table info of that name (alias), or -1.
    int FindByName(const std::string& name) const;
    int FindByAlias(const std::string& alias) const;
    // "List index out of bounds (%d)" for a bad index.
    TCRTableInfo* Items(int index) const;
    TCRTableInfo* operator[](int index) const { return Items(index); }
    int Count() const { return int(FItems.size()); }
    void Clear();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

private:
    friend class TCRTableInfo;
    void Changed();
    int Find(const std::vector<int>& sorted, const std::string& key, bool byAlias) const;

    TTableInfoFactory FFactory;
    std::vector<std::unique_ptr<TCRTableInfo>> FItems;
    std::vector<int> FNames;    // item indexes sorted by name
    std::vector<int> FAliases;  // item indexes sorted by alias
    int FUpdateCount = 0;
};

}  // namespace orvane
