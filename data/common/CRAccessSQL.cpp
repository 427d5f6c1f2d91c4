/*
 * Quotes, unquotes and normalises identifiers using the dialect's quote characters and case
 * folding, and splits qualified names into catalog, schema and name. Every TSQLInfo helper builds
 * on the LeftQuote, RightQuote and IdentCase virtuals, so a dialect overrides only those.
 * TCRTablesInfo owns the table infos, and each info tells its owner when its name or alias
 * changes. The owner then rebuilds two index vectors sorted case-insensitively, by name and by
 * alias. While an update bracket is open, rebuilding is deferred, lookups scan the list instead,
 * and the outermost EndUpdate rebuilds.
 */
#include "data/common/CRAccessSQL.h"

#include <algorithm>

#include "platform/AnsiStrings.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// ---------------------------------------------------------------------------
// TSQLInfo

bool TSQLInfo::IsQuoted(const std::string& name) const {
    // At least two characters are required, so a lone quote character does not count as a quoted
    // name.
    return name.size() >= 2 && name.front() == LeftQuote() && name.back() == RightQuote();
}

std::string TSQLInfo::Quote(const std::string& name) const {
    // A name that is already quoted comes back unchanged, so quoting twice adds nothing.
    if (IsQuoted(name)) return name;
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(LeftQuote());
    for (char c : name) {
        // Each right quote character inside is doubled: a"b becomes "a""b".
        if (c == RightQuote()) out.push_back(c);
        out.push_back(c);
    }
    out.push_back(RightQuote());
    return out;
}

std::string TSQLInfo::Unquote(const std::string& name) const {
    if (!IsQuoted(name)) return name;
    // Pairs of the opening quote character are collapsed into one.
    char q = name.front();
    std::string out;
    out.reserve(name.size() - 2);
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        out.push_back(name[i]);
        // The i + 2 test keeps the closing quote from being taken as the second half of a pair.
        // Tracing "a""b" (outer quotes included): i=1 gives a, i=2 gives " and skips index 3, i=4
        // gives b, so the result is a"b.
        if (name[i] == q && i + 2 < name.size() && name[i + 1] == q) ++i;
    }
    return out;
}

bool TSQLInfo::NeedsQuoting(const std::string& name) const {
    // An empty name never needs quotes, so QuoteWhenNeeded returns it still empty.
    if (name.empty()) return false;
    // "1st" and "a-b" need quotes, while "A_1$" does not.
    if (!IsAsciiLetter(name[0])) return true;
    for (size_t i = 1; i < name.size(); ++i) {
        char c = name[i];
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '$') return true;
    }
    TIdentCase ic = IdentCase();
    // A dialect that keeps mixed case accepts either letter case unquoted.
    if (ic == icMixed) return false;
    for (char c : name)
        if ((ic == icUpper && c >= 'a' && c <= 'z') || (ic == icLower && c >= 'A' && c <= 'Z')) return true;
    return false;
}

std::string TSQLInfo::QuoteWhenNeeded(const std::string& name) const {
    return NeedsQuoting(name) ? Quote(name) : name;
}

std::string TSQLInfo::NormalizePart(const std::string& part, bool quoteNames, bool unquote) const {
    if (part.empty()) return part;
    std::string name = part;
    // With quoteNames off, bare parts are folded first, so "my_col" becomes "MY_COL" under icUpper
    // and then needs no quotes.
    if (!quoteNames && !IsQuoted(name)) {
        if (IdentCase() == icUpper)
            name = AnsiUpperCase(name);
        else if (IdentCase() == icLower)
            name = AnsiLowerCase(name);
    }
    // unquote wins over quoteNames. Otherwise the part is quoted when quoteNames is on, and with
    // it off only when it still needs quoting.
    if (unquote || (!quoteNames && !NeedsQuoting(name))) return Unquote(name);
    return Quote(name);
}

std::string TSQLInfo::NormalizeObjectName(const std::string& name, bool quoteNames, bool unquote) const {
    // Part by part from the left: the separating dot of a part that starts
    // with a quote is the first one right after a closing quote.
    std::string out;
    std::string rest = name;
    for (;;) {
        size_t dot = std::string::npos;
        // "\"a.b\".c" splits at index 5, after the closing quote, giving the parts "\"a.b\"" and
        // "c".
        if (!rest.empty() && rest.front() == LeftQuote()) {
            for (size_t i = 1; i < rest.size(); ++i)
                if (rest[i] == '.' && rest[i - 1] == RightQuote()) {
                    dot = i;
                    break;
                }
        } else {
            dot = rest.find('.');
        }
        // A trailing dot leaves an empty last part, which NormalizePart returns empty.
        if (dot == std::string::npos) {
            out += NormalizePart(rest, quoteNames, unquote);
            return out;
        }
        out += NormalizePart(rest.substr(0, dot), quoteNames, unquote);
        out += '.';
        rest.erase(0, dot + 1);
    }
}

// Dots count as separators only while no quote is open.
TSQLInfo::TQualifiedName TSQLInfo::SplitQualifiedName(const std::string& name) const {
    std::vector<size_t> dots;
    char open = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (open) {
            // A part closes on the same character that opened it, or on the right quote when it
            // was opened with the left one.
            if (c == open || (open == LeftQuote() && c == RightQuote())) open = 0;
        } else if (IsQuoteChar(c)) {
            open = c;
        } else if (c == '.') {
            dots.push_back(i);
        }
    }
    TQualifiedName q;
    size_t n = dots.size();
    if (n == 0) {
        q.name = name;
    } else if (n == 1) {
        q.schema = name.substr(0, dots[0]);
        q.name = name.substr(dots[0] + 1);
    } else {
        q.catalog = name.substr(0, dots[n - 2]);
        q.schema = name.substr(dots[n - 2] + 1, dots[n - 1] - dots[n - 2] - 1);
        q.name = name.substr(dots[n - 1] + 1);
    }
    return q;
}

// ---------------------------------------------------------------------------
// Table infos

void TCRTableInfo::SetTableName(const std::string& value) {
    // Setting the same value again does not rebuild the indexes.
    if (value == FTableName) return;
    FTableName = value;
    if (FOwner) FOwner->Changed();
}

void TCRTableInfo::SetTableAlias(const std::string& value) {
    if (value == FTableAlias) return;
    FTableAlias = value;
    if (FOwner) FOwner->Changed();
}

TCRTablesInfo::TCRTablesInfo(TTableInfoFactory factory) : FFactory(std::move(factory)) {}

TCRTablesInfo::~TCRTablesInfo() = default;

TCRTableInfo* TCRTablesInfo::Add() {
    // The factory lets the provider supply a subclass; the owner and index are set here whatever
    // it returns.
    std::unique_ptr<TCRTableInfo> info = FFactory ? FFactory(this) : std::make_unique<TCRTableInfo>(this);
    info->FOwner = this;
    // Items are only appended, so FIndex is the item's position in the list.
    info->FIndex = int(FItems.size());
    FItems.push_back(std::move(info));
    // Each Add re-sorts both indexes, so n adds made outside an update bracket sort n times.
    Changed();
    return FItems.back().get();
}

TCRTableInfo* TCRTablesInfo::Items(int index) const {
    if (index < 0 || index >= int(FItems.size()))
        throw ArgumentException(Format("List index out of bounds (%d)", {Arg(index)}));
    return FItems[size_t(index)].get();
}

void TCRTablesInfo::Clear() {
    // The factory and the update count are kept. No rebuild is needed, because empty indexes match
    // the empty list.
    FItems.clear();
    FNames.clear();
    FAliases.clear();
}

void TCRTablesInfo::EndUpdate() {
    // An EndUpdate with no open bracket is ignored; only the outermost one rebuilds the indexes.
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCRTablesInfo::Changed() {
    if (Updating()) return;
    auto sorted = [this](bool byAlias) {
        std::vector<int> idx(FItems.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = int(i);
        // A stable sort keeps list order among equal keys, and Find relies on that to return the
        // first match.
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
            const std::string& x = byAlias ? FItems[size_t(a)]->FTableAlias : FItems[size_t(a)]->FTableName;
            const std::string& y = byAlias ? FItems[size_t(b)]->FTableAlias : FItems[size_t(b)]->FTableName;
            return AnsiCompareText(x, y) < 0;
        });
        return idx;
    };
    FNames = sorted(false);
    FAliases = sorted(true);
}

int TCRTablesInfo::Find(const std::vector<int>& sorted, const std::string& key, bool byAlias) const {
    auto text = [&](int i) -> const std::string& {
        return byAlias ? FItems[size_t(i)]->FTableAlias : FItems[size_t(i)]->FTableName;
    };
    if (Updating()) {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (AnsiSameText(text(int(i)), key)) return int(i);
        return -1;
    }
    // Equal keys keep list order in the sorted index, so the first match in
    // the index is the first in the list.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                               [&](int i, const std::string& k) { return AnsiCompareText(text(i), k) < 0; });
    // lower_bound lands on the first entry not less than the key, and that entry counts only if it
    // is case-insensitively equal.
    return (it != sorted.end() && AnsiSameText(text(*it), key)) ? *it : -1;
}

int TCRTablesInfo::FindByName(const std::string& name) const { return Find(FNames, name, false); }

int TCRTablesInfo::FindByAlias(const std::string& alias) const { return Find(FAliases, alias, true); }

}  // namespace orvane
