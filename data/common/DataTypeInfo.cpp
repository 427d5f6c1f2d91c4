#include "data/common/DataTypeInfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/common/DAErrors.h"
#include "data/common/Data.h"
#include "data/common/RecordValues.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

namespace orvane {

using namespace RecordValues;

namespace {

// ---------------------------------------------------------------------------
// Helpers of the codecs

// Where the characters of an 8-bit string field lie: in the record, or in
// the field's heap piece. The length stops at the terminating zero.
std::string_view AnsiValueAt(const TData& data, const TFieldDesc& f, const uint8_t* src) {
    // A heap field's slot holds a 32-bit heap reference, not characters, so the text is looked up
    // in this store's heap.
    if (HasDataTypeFlag(f.dataType, dfHeap)) {
        const char* s = reinterpret_cast<const char*>(data.StringHeap().At(LoadHeapRef(src)));
        // The scan is bounded by the piece size, so a piece with no terminating zero is not read
        // past its end. With no piece the view has a null data pointer and length 0, which
        // AnsiToVariant turns into an empty string.
        return s ? std::string_view(s, strnlen(s, size_t(TStringHeap::SizeAt(s)))) : std::string_view();
    }
    const char* s = reinterpret_cast<const char*>(src);
    // An inline slot is length + 1 bytes (srLengthPlus1), so at most size - 1 characters precede
    // the terminator; the max keeps a zero-size slot from wrapping to a huge bound.
    return std::string_view(s, strnlen(s, size_t(std::max(f.size - 1, 0))));
}

// The same for a wide string field: its first byte and its length in
// UTF-16 units (the bytes may be unaligned, so no char16_t pointer).
std::pair<const uint8_t*, size_t> WideValueAt(const TData& data, const TFieldDesc& f, const uint8_t* src) {
    // Same split as AnsiValueAt: a heap field's slot holds a reference into this store's heap, an
    // inline one holds the UTF-16 units themselves.
    if (HasDataTypeFlag(f.dataType, dfHeap)) {
        const uint8_t* s = data.StringHeap().At(LoadHeapRef(src));
        if (!s) return {nullptr, 0};
        // The count is bounded both by the declared length and by the units the piece can hold
        // (its byte size / 2), whichever is smaller.
        return {s, WideLength(s, std::min<size_t>(f.length, size_t(TStringHeap::SizeAt(s)) / 2))};
    }
    // An inline wide slot is (length + 1) * 2 bytes, so at most length units precede the
    // terminator.
    return {src, WideLength(src, f.length)};
}

// Rounds to scale decimals the way the value would be shown: fixed notation
// with scale decimals, read back.
double RoundToScale(double v, int scale) {
    // At or above 1e18 a double has no fractional digits left to round, and the fixed text would
    // only get longer; infinities and NaN have no fixed form.
    if (!std::isfinite(v) || std::fabs(v) >= 1e18) return v;
    // Room for the 19 integer digits below 1e18, sign, point and the scale's decimals; a scale too
    // large for it makes to_chars fail.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, scale);
    // On any conversion failure the value is kept as it is rather than stored half-rounded.
    if (r.ec != std::errc()) return v;
    double out = v;
    // Reading back the decimal text gives the double nearest to it: 1.23456 with scale 2 is
    // written "1.23" and read back as 1.23. If parsing fails, out keeps v.
    std::from_chars(buf, r.ptr, out);
    return out;
}

// Days from 1 January of year 1 (day 1) in the proleptic Gregorian calendar.
int64_t DayNumber(int y, int m, int d) {
    // Days since 0000-03-01 shifted to the day-1 origin.
    y -= m <= 2;
    // Years are counted from March so the leap day falls last in the year; era counts whole
    // 400-year cycles of 146097 days, floored for negative years.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day of the March-based year: the term (153 * month + 2) / 5 gives the days before each month
    // in the 30/31 pattern starting at March.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Day within the 400-year cycle: 365 per year plus one every 4 years, minus one every 100.
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 306;  // 0001-01-01 -> 1
}

// The day number is shifted by DateDelta to the date-time origin; the time of day becomes a
// fraction of a day, with Fractions read as nanoseconds (divided by 1e9).
double TimeStampToDateTime(const TSQLTimeStamp& ts) {
    double days = double(DayNumber(ts.Year, ts.Month, ts.Day) - DateDelta);
    double time = (ts.Hour * 3600.0 + ts.Minute * 60.0 + ts.Second) / 86400.0 +
                  double(ts.Fractions) / 1e9 / 86400.0;
    // Before the origin the time of day counts away from it: days -1 and time 0.25 give -1.25, not
    // -0.75, matching NativeDateTimeToDate.
    return days < 0 ? days - time : days + time;
}

// Inverse of TimeStampToDateTime: the whole part of dt gives the civil date, the absolute fraction
// the time of day, to the millisecond.
TSQLTimeStamp DateTimeToTimeStamp(double dt) {
    TSQLTimeStamp ts{};
    // trunc goes toward zero, so -1.25 gives day -1 and fraction 0.25 (06:00), the same sign
    // convention as the forward conversion.
    int64_t day = int64_t(std::trunc(dt)) + DateDelta;
    double frac = std::fabs(dt - std::trunc(dt));
    // The fraction is rounded to whole milliseconds: 0.5 gives 43200000, that is 12:00:00.000.
    int64_t ms = std::llround(frac * MSecsPerDay);
    // A fraction that rounds up to a full day is held at the day's last millisecond instead of
    // rolling over into a 24th hour.
    if (ms >= int64_t(MSecsPerDay)) ms = int64_t(MSecsPerDay) - 1;
    // Civil date from the day number (inverse of DayNumber).
    int64_t z = day + 306;
    // Day numbers are shifted to start at a March 1st and split into 400-year eras, floored for
    // days before the shifted origin.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Year of era: the terms take out the extra leap days at 4, 100 and 400 years so each year
    // maps to 365 days.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March (0) to February (11), using the same 153/5 month pattern as
    // DayNumber.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February are the last months of the March-based year, so they belong to the next
    // calendar year.
    if (m <= 2) ++y;
    ts.Year = uint16_t(y);
    ts.Month = uint16_t(m);
    ts.Day = uint16_t(d);
    ts.Hour = uint16_t(ms / 3600000);
    ts.Minute = uint16_t(ms / 60000 % 60);
    ts.Second = uint16_t(ms / 1000 % 60);
    // Milliseconds become nanoseconds, the unit TimeStampToDateTime divides by 1e9.
    ts.Fractions = uint32_t(ms % 1000) * 1000000u;
    return ts;
}

// Cuts trailing blanks (and zero characters) from a run of characters.
template <class C>
size_t TrimmedLength(const C* s, size_t n) {
    while (n > 0 && (s[n - 1] == C(' ') || s[n - 1] == C(0))) --n;
    // Zero characters are cut too, so a value padded with zeros after a fixed slot trims like one
    // padded with blanks.
    return n;
}
// The same for n UTF-16 units at s, which need not be aligned.
size_t TrimmedWideLength(const uint8_t* s, size_t n) {
    while (n > 0 && (LoadChar16(s + 2 * (n - 1)) == u' ' || LoadChar16(s + 2 * (n - 1)) == 0)) --n;
    // Each unit is loaded through LoadChar16 because the 2-byte units may sit at odd addresses in
    // a packed record.
    return n;
}

// Writes a lone LF as CR LF.
template <class S>
S ConvertEOL(const S& s) {
    // A LF already preceded by CR is kept as it is: "a\nb\r\nc" becomes "a\r\nb\r\nc".
    S out;
    // The extra eighth is only a capacity guess; push_back grows the string if more LFs need a CR.
    out.reserve(s.size() + s.size() / 8);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out.push_back('\r');
        out.push_back(s[i]);
    }
    return out;
}

// The caller's buffer must take n bytes.
inline void Need(size_t destSize, size_t n) {
    // A destination shorter than the value's storage form raises EAssertionFailed instead of being
    // overrun.
    if (destSize < n) [[unlikely]]
        throw EAssertionFailed("Assertion failure");
}

[[noreturn]] void CannotConvert(const TFieldDesc& f) {
    // Raised for field types whose codec cannot take the given value, with the internal type code
    // in the text.
    throw EDatabaseError(Format("Cannot convert type %d", {Arg(int(f.dataType))}));
}

// Normalises a three-way result such as memcmp's to -1, 0 or 1.
int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }
template <class T>
int Sign(const T& a, const T& b) {
    // Uses only <, so two values where neither is smaller give 0; for doubles a NaN compares equal
    // to any value.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Native date forms

void DateToNativeDate(double dateTime, void* native) {
    // A native date is the day count plus DateDelta in 32 bits; the time of day is dropped.
    int32_t date = int32_t(std::trunc(dateTime)) + DateDelta;
    std::memcpy(native, &date, 4);
}
double NativeDateToDate(const void* native) {
    int32_t date;
    std::memcpy(&date, native, 4);
    // Back to the date-time scale with a zero time of day.
    return double(date - DateDelta);
}
int32_t TimeOfDayMs(double dateTime) {
    // The time of day as milliseconds from midnight; the fraction's absolute value is used, so a
    // date before the origin keeps a positive time.
    return int32_t(std::nearbyint(std::fabs(dateTime - std::trunc(dateTime)) * MSecsPerDay));
}
void DateToNativeTime(double dateTime, void* native) {
    // A native time keeps only the time of day; the date part is dropped.
    int32_t time = TimeOfDayMs(dateTime);
    std::memcpy(native, &time, 4);
}
double NativeTimeToDate(const void* native) {
    int32_t time;
    std::memcpy(&time, native, 4);
    return time / MSecsPerDay;
}
void DateToNativeDateTime(double dateTime, void* native) {
    // A native date-time is milliseconds since the native origin, in a double: (days + DateDelta)
    // * MSecsPerDay plus the time of day, always added.
    double ms = double(int32_t(std::trunc(dateTime)) + DateDelta) * MSecsPerDay + TimeOfDayMs(dateTime);
    std::memcpy(native, &ms, 8);
}
// The time of day counts away from the epoch: before it, the fraction is
// subtracted.
double NativeDateTimeToDate(const void* native) {
    double ms;
    std::memcpy(&ms, native, 8);
    // Whole native days come from the milliseconds; the remainder is the time of day as a
    // fraction.
    double date = std::trunc(ms / MSecsPerDay);
    double time = (ms - date * MSecsPerDay) / MSecsPerDay;
    double result = date - DateDelta;
    // The fraction is subtracted for negative dates so -1.25 survives a round trip through
    // DateToNativeDateTime.
    return result < 0 ? result - time : result + time;
}

}  // namespace

// Indexed by the native date form code, so the order must be ndDateTime, ndDate, ndTime; each row
// gives the native size and the two converters ReadDate and WriteDate call.
const TNativeDateFormInfo NativeDateForms[NativeDateFormCount] = {
    {8, DateToNativeDateTime, NativeDateTimeToDate},  // ndDateTime
    {4, DateToNativeDate, NativeDateToDate},          // ndDate
    {4, DateToNativeTime, NativeTimeToDate},          // ndTime
};

namespace {

// ---------------------------------------------------------------------------
// Reading in the storage form (GetField)

void ReadAnsi(const TData& data, const TFieldDesc& f, const uint8_t* src, uint8_t* out, size_t destSize) {
    // The value as it stands in the record or heap, before line ends are converted or blanks
    // trimmed.
    std::string_view value = AnsiValueAt(data, f, src);
    const char* s = value.data();
    size_t n = value.size();
    // At least the terminator must fit; an empty value in a 1-byte buffer gives just the zero.
    Need(destSize, 1);
    std::string converted;
    // The converted copy must outlive s, which points into it from here on.
    if (data.NeedConvertEOL()) {
        converted = ConvertEOL(std::string(s, n));
        s = converted.data();
        n = converted.size();
    }
    // The value is cut to destSize - 1 characters after conversion: with destSize 5, "ab\ncd"
    // converted to "ab\r\ncd" is cut to "ab\r\n".
    n = std::min(n, destSize - 1);
    if (n) std::memcpy(out, s, n);
    // Trimming runs on the bytes already copied, so blanks exposed by the cut are trimmed too: "ab
    // " read into 10 bytes becomes "ab".
    if (data.MustTrim(f)) n = TrimmedLength(reinterpret_cast<const char*>(out), n);
    out[n] = 0;
}

void ReadWide(const TData& data, const TFieldDesc& f, const uint8_t* src, uint8_t* out, size_t destSize) {
    // Same steps as ReadAnsi in UTF-16 units; destSize is in bytes, so two bytes are reserved for
    // the terminator.
    auto [s, n] = WideValueAt(data, f, src);
    Need(destSize, 2);
    std::u16string converted;  // only when line ends are converted
    if (data.NeedConvertEOL()) {
        converted.assign(n, u'\0');
        // The units are copied bytewise into an aligned string before ConvertEOL, because the
        // source may be unaligned.
        if (n) std::memcpy(converted.data(), s, n * 2);
        converted = ConvertEOL(converted);
        s = reinterpret_cast<const uint8_t*>(converted.data());
        n = converted.size();
    }
    // destSize / 2 - 1 units fit before the terminator; an odd destSize loses its last byte (7
    // bytes hold 2 units and the terminator).
    n = std::min(n, destSize / 2 - 1);
    if (n) std::memcpy(out, s, n * 2);
    if (data.MustTrim(f)) n = TrimmedWideLength(out, n);
    std::memset(out + n * 2, 0, 2);
}

// 8-bit integers are handed out as 16-bit ones.
void ReadInt8(const TData&, const TFieldDesc&, const uint8_t* src, uint8_t* out, size_t destSize) {
    Need(destSize, 2);
    // Sign-extended: a stored byte 0xFF is handed out as -1.
    Store<int16_t>(out, int8_t(src[0]));
}
void ReadUInt8(const TData&, const TFieldDesc&, const uint8_t* src, uint8_t* out, size_t destSize) {
    Need(destSize, 2);
    // Zero-extended: a stored byte 0xFF is handed out as 255.
    Store<int16_t>(out, src[0]);
}
// Unsigned 32-bit values are handed out widened to 64 bits.
void ReadLongWord(const TData&, const TFieldDesc&, const uint8_t* src, uint8_t* out, size_t destSize) {
    Need(destSize, 8);
    // Zero-extended, so 0xFFFFFFFF is handed out as 4294967295 rather than -1.
    Store<int64_t>(out, Load<uint32_t>(src));
}
// Dates in the dataset's native form: 4 bytes for a date or a time, 8 for a
// date-time.
void ReadDate(const TData&, const TFieldDesc& f, const uint8_t* src, uint8_t* out, size_t destSize) {
    // The row's native date column picks the form, so itDate, itTime and itDateTime share this
    // reader yet hand out different sizes.
    const TNativeDateFormInfo& form = NativeDateForm(f.dataType);
    Need(destSize, form.size);
    // The record always holds the date-time double; only the handed-out copy is in the native
    // form.
    form.toNative(Load<double>(src), out);
}
void ReadVarBytes(const TData&, const TFieldDesc& f, const uint8_t* src, uint8_t* out, size_t destSize) {
    // The stored length is capped at the declared length, so a larger count in the slot cannot
    // read past it; dest gets the 16-bit length followed by the bytes.
    size_t n = std::min<size_t>(Load<uint16_t>(src), f.length);
    Need(destSize, 2 + n);
    Store<uint16_t>(out, uint16_t(n));
    std::memcpy(out + 2, src + 2, n);
}
void ReadHeapVarBytes(const TData& data, const TFieldDesc&, const uint8_t* src, uint8_t* out, size_t destSize) {
    // A heap byte string's piece starts with its 16-bit length, as WriteHeapVarBytes stores it; no
    // piece reads as length 0.
    const uint8_t* p = data.StringHeap().At(LoadHeapRef(src));
    size_t n = p ? Load<uint16_t>(p) : 0;
    Need(destSize, 2 + n);
    Store<uint16_t>(out, uint16_t(n));
    if (n) std::memcpy(out + 2, p + 2, n);
}
void ReadFMTBcd(const TData&, const TFieldDesc&, const uint8_t* src, uint8_t* out, size_t destSize) {
    // Exactly one TBcd is handed out, even when the slot (max(length + 1, sizeof(TBcd))) is
    // larger.
    Need(destSize, sizeof(TBcd));
    std::memcpy(out, src, sizeof(TBcd));
}
// A variant field is read into a Variant.
void ReadVariant(const TData&, const TFieldDesc&, const uint8_t* src, uint8_t* out, size_t) {
    // dest must be a constructed Variant: it is assigned, not filled bytewise, and destSize is not
    // checked. An empty slot gives an empty Variant.
    const TVariantObject* v = static_cast<const TVariantObject*>(LoadRef(src));
    *reinterpret_cast<Variant*>(out) = v ? v->Value : Variant();
}
// Every other type: the slot's bytes as they are.
void ReadRaw(const TData&, const TFieldDesc& f, const uint8_t* src, uint8_t* out, size_t destSize) {
    // The whole slot is copied; for a blob field that is the pointer held in the slot, for a
    // timestamp the 16-byte TSQLTimeStamp.
    Need(destSize, size_t(f.size));
    std::memcpy(out, src, size_t(f.size));
}

// ---------------------------------------------------------------------------
// Writing from the storage form (PutField)

bool WriteString(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool) {
    // Longer input is cut without error: with size 6, "abcdefg" is stored as "abcde". The result
    // says whether the stored text is empty; the writers of non-string types return false.
    size_t n = strnlen(reinterpret_cast<const char*>(in), size_t(std::max(f.size - 1, 0)));
    std::memcpy(dst, in, n);
    dst[n] = 0;
    return n == 0;
}
bool WriteWideString(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool) {
    // At most the declared length in units is taken from the source, then a 2-byte terminator.
    size_t n = WideTextLength(in, f.length);
    std::memcpy(dst, in, n * 2);
    std::memset(dst + n * 2, 0, 2);
    return n == 0;
}
// A heap value gets a new piece; the one the slot held is released.
bool WriteHeapString(TData& data, const TFieldDesc&, uint8_t* dst, const uint8_t* in, bool) {
    TStringHeap& heap = data.StringHeap();
    // The piece the slot held is released first, so the slot must own its piece; one shared with a
    // stored record must be replaced by a copy beforehand.
    heap.DisposeBuf(LoadHeapRef(dst));
    std::string_view s(reinterpret_cast<const char*>(in));
    // The view stops at the source's terminating zero, and the heap gets a piece holding that
    // text.
    StoreHeapRef(dst, heap.AllocStr(s));
    return s.empty();
}
bool WriteHeapWideString(TData& data, const TFieldDesc&, uint8_t* dst, const uint8_t* in, bool) {
    TStringHeap& heap = data.StringHeap();
    heap.DisposeBuf(LoadHeapRef(dst));
    // The bound is only a limit for the scan; the text ends at its zero unit.
    size_t n = WideTextLength(in, SIZE_MAX / 4);
    // Room for the units and the 2-byte terminator.
    TStringHeap::TPiece piece = heap.NewPiece(int(n + 1) * 2);
    std::memcpy(piece.data, in, n * 2);
    std::memset(piece.data + n * 2, 0, 2);
    StoreHeapRef(dst, piece.ref);
    return n == 0;
}
bool WriteHeapVarBytes(TData& data, const TFieldDesc&, uint8_t* dst, const uint8_t* in, bool) {
    TStringHeap& heap = data.StringHeap();
    heap.DisposeBuf(LoadHeapRef(dst));
    // The source is in storage form, 16-bit length then bytes, and the piece takes both as one
    // block; the declared length does not cap it here.
    uint16_t n = Load<uint16_t>(in);
    TStringHeap::TPiece piece = heap.NewPiece(2 + n);
    std::memcpy(piece.data, in, 2 + size_t(n));
    StoreHeapRef(dst, piece.ref);
    // Byte strings never count as empty, whatever their length.
    return false;
}
bool WriteVarBytes(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool) {
    // The stored length is capped at the declared length; extra source bytes are dropped.
    uint16_t n = std::min<uint16_t>(Load<uint16_t>(in), f.length);
    Store<uint16_t>(dst, n);
    std::memcpy(dst + 2, in + 2, n);
    return false;
}
bool WriteBytes(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool) {
    // The source must hold f.length bytes; a fixed byte field has no length of its own to stop at.
    std::memcpy(dst, in, f.length);
    return false;
}
// 8-bit integers arrive as 16-bit ones.
bool WriteInt8(TData&, const TFieldDesc&, uint8_t* dst, const uint8_t* in, bool) {
    // Only the low byte of the 16-bit input is kept (300 is stored as 44), and the slot's second
    // byte is zeroed; the same writer serves signed and unsigned 8-bit fields.
    dst[0] = uint8_t(Load<int16_t>(in));
    dst[1] = 0;
    return false;
}
bool WriteFloat(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool raw) {
    double v = Load<double>(in);
    // Only a field with a positive scale rounds, and raw skips it.
    if (!raw && f.scale > 0) v = RoundToScale(v, f.scale);
    Store<double>(dst, v);
    return false;
}
bool WriteDate(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool) {
    // The native form (4 or 8 bytes by the row) is converted back to the double the record holds.
    Store<double>(dst, NativeDateForm(f.dataType).fromNative(in));
    return false;
}
bool WriteVariant(TData&, const TFieldDesc&, uint8_t* dst, const uint8_t* in, bool) {
    // An empty slot gets a new shared object; otherwise the value is written into the object
    // already there, so every record holding that same pointer sees the new value.
    TVariantObject* v = static_cast<TVariantObject*>(LoadRef(dst));
    if (!v) {
        v = NewShared<TVariantObject>();
        StoreRef(dst, v);
    }
    v->Value = *reinterpret_cast<const Variant*>(in);
    return false;
}
bool WriteFMTBcd(TData&, const TFieldDesc&, uint8_t* dst, const uint8_t* in, bool) {
    // A whole TBcd is copied from the source.
    std::memcpy(dst, in, sizeof(TBcd));
    return false;
}
bool WriteRaw(TData&, const TFieldDesc& f, uint8_t* dst, const uint8_t* in, bool) {
    // The source must hold the whole slot size.
    std::memcpy(dst, in, size_t(f.size));
    return false;
}

// ---------------------------------------------------------------------------
// To a Variant

Variant AnsiToVariant(const TData& data, const TFieldDesc& f, const uint8_t* src) {
    // The read path of GetFieldAsVariant: the same order as ReadAnsi, line ends converted first
    // and blanks trimmed after, but with no length cut.
    std::string_view value = AnsiValueAt(data, f, src);
    // A missing heap piece gives a null data pointer, which would not make a valid string.
    std::string v(value.data() ? value.data() : "", value.size());
    if (data.NeedConvertEOL()) v = ConvertEOL(v);
    if (data.MustTrim(f)) v.resize(TrimmedLength(v.data(), v.size()));
    return Variant(std::move(v));
}
Variant WideToVariant(const TData& data, const TFieldDesc& f, const uint8_t* src) {
    // The units are copied bytewise into an aligned string, since the record's bytes may be
    // unaligned.
    auto [s, n] = WideValueAt(data, f, src);
    std::u16string v(n, u'\0');
    if (n) std::memcpy(v.data(), s, n * 2);
    if (data.NeedConvertEOL()) v = ConvertEOL(v);
    if (data.MustTrim(f)) v.resize(TrimmedLength(v.data(), v.size()));
    return Variant(std::move(v));
}
// An integer of the stored width and signedness, as a 64-bit integer.
template <class T>
Variant IntegerToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    // T matches the stored width and signedness, so the unsigned row types keep their full range:
    // a stored 0xFFFF word gives 65535.
    return Variant(int64_t(Load<T>(src)));
}
Variant BooleanToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    // Any non-zero 16-bit value reads as true.
    return Variant(Load<int16_t>(src) != 0);
}
Variant DoubleToVariant(const TData&, const TFieldDesc&, const uint8_t* src) { return Variant(Load<double>(src)); }
Variant SingleToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    // Widened to double, so the Variant carries the float's exact value.
    return Variant(double(Load<float>(src)));
}
Variant BCDToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    // The slot holds currency as an int64 of ten-thousandths (as BCDFromVariant stores it): 123456
    // is 12.3456.
    return Variant(TCurrency{Load<int64_t>(src)});
}
Variant FMTBcdToVariant(const TData&, const TFieldDesc&, const uint8_t* src) { return Variant(Load<TBcd>(src)); }
Variant DateToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    return Variant(TDateTime{Load<double>(src)});
}
Variant TimeStampToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    // The timestamp goes to the date-time scale through TimeStampToDateTime, to the millisecond.
    return Variant(TDateTime{TimeStampToDateTime(Load<TSQLTimeStamp>(src))});
}
Variant BytesToVariant(const TData&, const TFieldDesc& f, const uint8_t* src) {
    // The whole declared length, trailing zeros included.
    return Variant(Bytes(src, src + f.length));
}
Variant VarBytesToVariant(const TData&, const TFieldDesc& f, const uint8_t* src) {
    // As in ReadVarBytes, the stored count is capped at the declared length.
    size_t n = std::min<size_t>(Load<uint16_t>(src), f.length);
    return Variant(Bytes(src + 2, src + 2 + n));
}
Variant HeapVarBytesToVariant(const TData& data, const TFieldDesc&, const uint8_t* src) {
    const uint8_t* p = data.StringHeap().At(LoadHeapRef(src));
    // No piece gives an empty byte array, not Null; nullness is kept in the null flags.
    if (!p) return Variant(Bytes());
    return Variant(Bytes(p + 2, p + 2 + Load<uint16_t>(p)));
}
Variant BlobToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    const TBlob* blob = static_cast<const TBlob*>(LoadRef(src));
    // A missing blob reads as an empty value, likewise for memos and wide memos below.
    return Variant(blob ? blob->AsBytes() : Bytes());
}
Variant MemoToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    const TBlob* blob = static_cast<const TBlob*>(LoadRef(src));
    return Variant(blob ? blob->AsString() : std::string());
}
Variant WideMemoToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    const TBlob* blob = static_cast<const TBlob*>(LoadRef(src));
    return Variant(blob ? blob->AsWideString() : std::u16string());
}
Variant VariantToVariant(const TData&, const TFieldDesc&, const uint8_t* src) {
    const TVariantObject* v = static_cast<const TVariantObject*>(LoadRef(src));
    // The Variant is copied out of the shared object.
    return v ? v->Value : Variant();
}

// ---------------------------------------------------------------------------
// From a Variant (PutFieldAsVariant); the value is neither empty nor Null.

void AnsiFromVariant(TData& data, int fieldNo, const TFieldDesc&, uint8_t* recBuf, const Variant& value) {
    // Goes through PutField, so the field's own writer applies: an inline slot cuts the text, a
    // heap slot gets a new piece.
    std::string s = value.AsString();
    data.PutField(fieldNo, recBuf, s.c_str());
}
void WideFromVariant(TData& data, int fieldNo, const TFieldDesc&, uint8_t* recBuf, const Variant& value) {
    std::u16string s = value.AsWideString();
    data.PutField(fieldNo, recBuf, s.c_str());
}
// An integer of the field's width and range; "Value %d is out of range for
// field %s" outside it.
template <class T>
void IntegerFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // T is the field's stored type; for types narrower than 64 bits the value must fit, so 200 in
    // an itInt8 field or -1 in an itUInt8 field raises.
    int64_t v = value.AsInt64();
    if constexpr (sizeof(T) < sizeof(int64_t)) {
        if (v < int64_t(std::numeric_limits<T>::min()) || v > int64_t(std::numeric_limits<T>::max()))
            throw EDatabaseError(Format("Value %d is out of range for field %s", {Arg((long long)v), Arg(f.name)}));
    }
    uint8_t* dst = recBuf + f.offset;
    // One-byte types take a 2-byte slot whose second byte is zeroed, as WriteInt8 leaves it.
    if constexpr (sizeof(T) == 1) {
        dst[0] = uint8_t(T(v));
        dst[1] = 0;
    } else {
        Store<T>(dst, T(v));
    }
    // These writers store straight into the slot rather than through PutField, so they clear the
    // null flag themselves.
    data.SetNull(fieldNo, recBuf, false);
}
void BooleanFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // Stored as 1 for true; any non-zero value reads back as true.
    Store<int16_t>(recBuf + f.offset, value.AsBoolean() ? 1 : 0);
    data.SetNull(fieldNo, recBuf, false);
}
// A float field rounds to its scale; currency and date values are stored as
// they come.
template <bool RoundsToScale>
void FloatFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    double v = value.AsFloat();
    // True for itFloat only: 1.23456 in a field of scale 2 is stored as 1.23; currency and dates
    // are stored as AsFloat gives them.
    if (RoundsToScale && f.scale > 0) v = RoundToScale(v, f.scale);
    Store<double>(recBuf + f.offset, v);
    data.SetNull(fieldNo, recBuf, false);
}
void SingleFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // Narrowed to float, so digits beyond single precision are lost.
    Store<float>(recBuf + f.offset, float(value.AsFloat()));
    data.SetNull(fieldNo, recBuf, false);
}
void BCDFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // A currency variant keeps its exact ten-thousandths; any other value is scaled and rounded,
    // so 1.23456 is stored as 12346.
    if (value.Is<TCurrency>())
        Store<int64_t>(recBuf + f.offset, value.Get<TCurrency>().Value);
    else
        Store<int64_t>(recBuf + f.offset, std::llround(value.AsFloat() * 10000.0));
    data.SetNull(fieldNo, recBuf, false);
}
void FMTBcdFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // Only a TBcd variant is accepted; any other kind raises "Cannot convert type".
    if (!value.Is<TBcd>()) CannotConvert(f);
    Store<TBcd>(recBuf + f.offset, value.Get<TBcd>());
    data.SetNull(fieldNo, recBuf, false);
}
void TimeStampFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // The value's date-time number is split into civil date and time by DateTimeToTimeStamp.
    Store<TSQLTimeStamp>(recBuf + f.offset, DateTimeToTimeStamp(value.AsFloat()));
    data.SetNull(fieldNo, recBuf, false);
}
// Bytes from a byte array, or the 8-bit text of any other value.
Bytes AsBytes(const Variant& value) {
    // A byte array is taken as it is; any other value is converted to 8-bit text and its
    // characters taken as bytes.
    if (value.Is<Bytes>()) return value.Get<Bytes>();
    std::string s = value.AsString();
    return Bytes(s.begin(), s.end());
}
void BytesFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    Bytes b = AsBytes(value);
    uint8_t* dst = recBuf + f.offset;
    // The slot is zero-filled first, so a 3-byte value in a 5-byte field ends in two zero bytes; a
    // longer value is cut.
    std::memset(dst, 0, f.length);
    std::memcpy(dst, b.data(), std::min<size_t>(b.size(), f.length));
    data.SetNull(fieldNo, recBuf, false);
}
// Var bytes go through PutField in their storage form: 16-bit length, bytes.
void VarBytesFromVariant(TData& data, int fieldNo, const TFieldDesc&, uint8_t* recBuf, const Variant& value) {
    Bytes b = AsBytes(value);
    // The storage form carries a 16-bit length, so longer values are cut to 65535 bytes before the
    // field's writer caps them further.
    if (b.size() > 0xFFFF) b.resize(0xFFFF);
    std::vector<uint8_t> packed(2 + b.size());
    Store<uint16_t>(packed.data(), uint16_t(b.size()));
    if (!b.empty()) std::memcpy(packed.data() + 2, b.data(), b.size());
    // Through PutField, so the inline writer caps to the declared length and the heap writer
    // stores a new piece.
    data.PutField(fieldNo, recBuf, packed.data());
}
void BlobFromVariant(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value) {
    // A record may lack its blob object; it is created through the store's CreateComplexField
    // before the value is written into it.
    TBlob* blob = static_cast<TBlob*>(LoadRef(recBuf + f.offset));
    if (!blob) {
        data.CreateComplexField(recBuf, f);
        blob = static_cast<TBlob*>(LoadRef(recBuf + f.offset));
    }
    // A byte array sets the bytes; other values are set as text in the width the blob was created
    // with.
    if (value.Is<Bytes>())
        blob->SetAsBytes(value.Get<Bytes>());
    else if (blob->IsUnicode())
        blob->SetAsWideString(value.AsWideString());
    else
        blob->SetAsString(value.AsString());
    data.SetNull(fieldNo, recBuf, false);
}
void VariantFromVariant(TData& data, int fieldNo, const TFieldDesc&, uint8_t* recBuf, const Variant& value) {
    // A variant field's storage form is the Variant itself, which WriteVariant copies into the
    // shared object.
    data.PutField(fieldNo, recBuf, &value);
}

// ---------------------------------------------------------------------------
// Comparing two non-null values
//
// In the stored form, with no Variant and no copy of the value: a sort
// compares the same fields millions of times. The results are those of the
// values as GetFieldAsVariant gives them (text trimmed and with its line
// ends converted as a read would, integers widened, booleans as -1 and 0).

// The units of a text value as a read gives them: a lone LF comes out as
// CR LF when the store converts line ends. Units may sit at odd addresses,
// so they are loaded, never read through a typed pointer.
template <class C>
struct TTextUnits {
    // Start of the units (maybe unaligned); n counts units, not bytes.
    const uint8_t* p;
    size_t n;
    // Whether a lone LF is handed out as CR LF, as ConvertEOL would give it.
    bool eol;
    size_t i = 0;
    // Set after a CR has been handed out for a lone LF; the next call gives the LF.
    bool lfDue = false;

    C At(size_t k) const {
        if constexpr (sizeof(C) == 1)
            return C(p[k]);
        else
            return LoadChar16(p + 2 * k);
    }
    // "a\nb" with eol gives a, CR, LF, b: the CR is handed out without advancing, then the LF
    // advances past the source unit.
    bool Next(C& c) {
        if (lfDue) {
            lfDue = false;
            c = C('\n');
            ++i;
            return true;
        }
        if (i >= n) return false;
        c = At(i);
        // The unit before is read from the source, so an existing CR LF is left alone; this works
        // for a start inside the text too, since that unit is still there.
        if (eol && c == C('\n') && (i == 0 || At(i - 1) != C('\r'))) {
            lfDue = true;
            c = C('\r');
            return true;
        }
        ++i;
        return true;
    }
};

// Bytes at the start of a and b that are equal (n at most).
size_t CommonPrefixBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    // Eight bytes at a time through unaligned loads, then bytewise up to the first difference.
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (Load<uint64_t>(a + i) != Load<uint64_t>(b + i)) break;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

inline bool IsAsciiUnit(uint32_t c) { return c < 0x80; }
// Only a to z are folded; every other unit is left as it is.
inline uint32_t UpperAsciiUnit(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Unit by unit, as std::basic_string::compare does (units unsigned); with
// fold, each unit in upper case first. A pair of ASCII units is folded
// here; any other pair of UTF-16 units goes to the locale's comparison, one
// unit each (its case-insensitive comparison is unit by unit). 8-bit text
// comes here folded only when it is all ASCII.
template <class C>
int CompareUnits(TTextUnits<C> a, TTextUnits<C> b, bool fold) {
    // Equal units read alike on both sides, line ends converted or not:
    // the common prefix is passed over eight bytes at a time.
    const size_t common = CommonPrefixBytes(a.p, b.p, std::min(a.n, b.n) * sizeof(C)) / sizeof(C);
    // The common prefix converts alike on both sides, so comparing starts after it; dividing bytes
    // by the unit size floors, so a unit whose first byte matches but second differs is still
    // compared.
    a.i = b.i = common;
    for (;;) {
        C x, y;
        bool hx = a.Next(x), hy = b.Next(y);
        // When one side runs out, the shorter sorts first: "ab" before "abc"; both at their end
        // means equal.
        if (!hx || !hy) return hx == hy ? 0 : (hx ? 1 : -1);
        // Units are compared unsigned, so 8-bit characters from 0x80 up sort after ASCII.
        uint32_t ux = uint32_t(std::make_unsigned_t<C>(x)), uy = uint32_t(std::make_unsigned_t<C>(y));
        if (ux == uy) continue;
        if (!fold) return ux < uy ? -1 : 1;
        if constexpr (sizeof(C) == 2) {
            // A pair with a non-ASCII unit goes to WideCompareText one unit each; if it finds them
            // equal, comparing goes on.
            if (!IsAsciiUnit(ux) || !IsAsciiUnit(uy)) {
                char16_t cx = x, cy = y;
                if (int c = WideCompareText(std::u16string_view(&cx, 1), std::u16string_view(&cy, 1))) return c;
                continue;
            }
        }
        // Folded, 'a' (0x61) against 'B' (0x42) becomes 0x41 against 0x42 and gives -1; unfolded
        // it gives 1.
        ux = UpperAsciiUnit(ux);
        uy = UpperAsciiUnit(uy);
        if (ux != uy) return ux < uy ? -1 : 1;
    }
}

// 8-bit text of a string field (inline or heap), trimmed as a read trims.
std::string_view ComparedAnsi(const TData& data, const TFieldDesc& f, const uint8_t* slot) {
    std::string_view v = AnsiValueAt(data, f, slot);
    // Trimmed on the view itself, so nothing is copied for a case-sensitive or ASCII comparison.
    if (data.MustTrim(f)) v = v.substr(0, TrimmedLength(v.data(), v.size()));
    return v;
}

// Two 8-bit texts. Case-insensitively, text beyond ASCII is folded by the
// code page as a whole (a character may take more than one byte), so it is
// handed over as it stands; only with line ends converted is it first
// copied out, as a read would give it.
int CompareAnsiText(std::string_view a, std::string_view b, bool eol, bool caseInsensitive) {
    // Case-insensitive text beyond ASCII goes whole to AnsiCompareText, without the unit walk.
    if (caseInsensitive && !(IsAscii(a) && IsAscii(b))) {
        if (!eol) return AnsiCompareText(a, b);
        // Only with line ends converted is each side copied, so the locale sees the text a read
        // would give.
        return AnsiCompareText(ConvertEOL(std::string(a)), ConvertEOL(std::string(b)));
    }
    auto units = [eol](std::string_view s) {
        return TTextUnits<char>{reinterpret_cast<const uint8_t*>(s.data()), s.size(), eol};
    };
    // Case-sensitive text, and case-insensitive text that is all ASCII, is compared unit by unit.
    return CompareUnits(units(a), units(b), caseInsensitive);
}

int CompareAnsi(const TData& data, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2,
                bool caseInsensitive) {
    // The unnamed int is the field number, which this comparer does not use.
    return CompareAnsiText(ComparedAnsi(data, f, rec1 + f.offset), ComparedAnsi(data, f, rec2 + f.offset),
                           data.NeedConvertEOL(), caseInsensitive);
}

// UTF-16 text of a wide string field (inline or heap), trimmed as a read
// trims.
TTextUnits<char16_t> ComparedWide(const TData& data, const TFieldDesc& f, const uint8_t* slot) {
    auto [s, n] = WideValueAt(data, f, slot);
    if (data.MustTrim(f)) n = TrimmedWideLength(s, n);
    // Heap and inline values yield the same units, so both string types share this comparer.
    return {s, n, data.NeedConvertEOL()};
}

int CompareWide(const TData& data, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2,
                bool caseInsensitive) {
    return CompareUnits(ComparedWide(data, f, rec1 + f.offset), ComparedWide(data, f, rec2 + f.offset),
                        caseInsensitive);
}

// Integers of the stored width and signedness.
template <class T>
int CompareInteger(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // Each side is loaded at its stored width and compared as such, without widening to a Variant.
    return Sign(Load<T>(rec1 + f.offset), Load<T>(rec2 + f.offset));
}
// A boolean compares as its integer value: true is -1, so it sorts first.
int CompareBoolean(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // rec1 true, rec2 false gives Sign(0, 1) = -1.
    return Sign(Load<int16_t>(rec2 + f.offset) != 0, Load<int16_t>(rec1 + f.offset) != 0);
}
// A currency value compares as its integer part, rounded.
int CompareBCD(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // 14000 (1.4) and 12000 (1.2) both round to 1 and compare equal.
    auto whole = [](int64_t v) { return int64_t(std::llround(double(v) / 10000.0)); };
    return Sign(whole(Load<int64_t>(rec1 + f.offset)), whole(Load<int64_t>(rec2 + f.offset)));
}
template <class T>
int CompareFloat(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // T is the stored type; float fields are widened to double first.
    return Sign(double(Load<T>(rec1 + f.offset)), double(Load<T>(rec2 + f.offset)));
}
int CompareTimeStamp(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // Both timestamps go to the date-time scale, so they compare to the millisecond.
    return Sign(TimeStampToDateTime(Load<TSQLTimeStamp>(rec1 + f.offset)),
                TimeStampToDateTime(Load<TSQLTimeStamp>(rec2 + f.offset)));
}

// Two byte runs, as std::vector<uint8_t>'s ordering does.
int CompareByteRuns(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
    // The common part decides first; when it is equal the shorter run sorts first: {1, 2} before
    // {1, 2, 0}.
    if (int c = std::memcmp(a, b, std::min(na, nb))) return Sign(c);
    return Sign(na, nb);
}
int CompareBytes(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // The whole declared length, trailing zero bytes included.
    return Sign(std::memcmp(rec1 + f.offset, rec2 + f.offset, f.length));
}
int CompareVarBytes(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    const uint8_t* a = rec1 + f.offset;
    const uint8_t* b = rec2 + f.offset;
    // Each stored length is capped at the declared length, as a read caps it.
    return CompareByteRuns(a + 2, std::min<size_t>(Load<uint16_t>(a), f.length), b + 2,
                           std::min<size_t>(Load<uint16_t>(b), f.length));
}
int CompareHeapVarBytes(const TData& data, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2,
                        bool) {
    const uint8_t* a = data.StringHeap().At(LoadHeapRef(rec1 + f.offset));
    const uint8_t* b = data.StringHeap().At(LoadHeapRef(rec2 + f.offset));
    // A missing piece is read as a zero length, so no piece and an empty value compare equal.
    static constexpr uint8_t none[2] = {0, 0};
    if (!a) a = none;
    if (!b) b = none;
    return CompareByteRuns(a + 2, Load<uint16_t>(a), b + 2, Load<uint16_t>(b));
}

// Blob values are held in pieces: they are compared through their whole
// value (blobs are not sort keys on any road of the system).
const TBlob* BlobAt(const TFieldDesc& f, const uint8_t* rec) {
    return static_cast<const TBlob*>(LoadRef(rec + f.offset));
}
int CompareBlob(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    const TBlob* a = BlobAt(f, rec1);
    const TBlob* b = BlobAt(f, rec2);
    // A missing blob compares as an empty byte array.
    return Sign(a ? a->AsBytes() : Bytes(), b ? b->AsBytes() : Bytes());
}
// The text of a memo (8-bit) or wide memo (UTF-16), folded in the locale
// when asked.
template <class S, S (TBlob::*As)() const,
          int (*CompareText)(std::basic_string_view<typename S::value_type>, std::basic_string_view<typename S::value_type>)>
int CompareBlobText(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2,
                    bool caseInsensitive) {
    const TBlob* a = BlobAt(f, rec1);
    const TBlob* b = BlobAt(f, rec2);
    S x = a ? (a->*As)() : S(), y = b ? (b->*As)() : S();
    // Case-insensitively the locale's comparison decides; otherwise basic_string::compare, unit by
    // unit.
    return caseInsensitive ? CompareText(x, y) : Sign(x.compare(y));
}
constexpr auto CompareMemo = CompareBlobText<std::string, &TBlob::AsString, &AnsiCompareText>;
constexpr auto CompareWideMemo = CompareBlobText<std::u16string, &TBlob::AsWideString, &WideCompareText>;
// The variants the fields hold, without copying them.
int CompareVariant(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    static const Variant unassigned;
    const TVariantObject* oa = static_cast<const TVariantObject*>(LoadRef(rec1 + f.offset));
    const TVariantObject* ob = static_cast<const TVariantObject*>(LoadRef(rec2 + f.offset));
    const Variant& a = oa ? oa->Value : unassigned;
    const Variant& b = ob ? ob->Value : unassigned;
    // Equal variants give 0 at once; otherwise their text forms decide.
    if (a == b) return 0;
    int c = Sign(a.AsString(), b.AsString());
    return c ? c : 1;
}
int CompareFMTBcd(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // The TBcd bytes are compared as they lie in the record.
    return Sign(std::memcmp(rec1 + f.offset, rec2 + f.offset, sizeof(TBcd)));
}
int CompareRaw(const TData&, int, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2, bool) {
    // Types with no comparer of their own compare their whole slot bytewise.
    return Sign(std::memcmp(rec1 + f.offset, rec2 + f.offset, size_t(f.size)));
}

// ---------------------------------------------------------------------------
// Ownership of the values a record refers to

// Heap strings and heap byte strings: a piece of the store's string heap,
// counted by the heap.
void CreateHeapValue(TData&, const TFieldDesc&, uint8_t* slot) { StoreHeapRef(slot, 0); }
void AddRefHeapValue(TData& data, const TFieldDesc&, const uint8_t* slot) {
    // One more reference on the slot's piece, counted by the heap.
    data.StringHeap().AddRef(LoadHeapRef(slot));
}
bool ReleaseHeapValue(TData& data, const uint8_t* slot) {
    THeapRef ref = LoadHeapRef(slot);
    // An empty slot has nothing to release and is not reported as a last reference.
    if (!ref) return false;
    TStringHeap& heap = data.StringHeap();
    // The count is read before DisposeBuf, since afterwards the piece may be gone; the result
    // tells the caller whether to clear the slot.
    bool last = heap.RefCount(ref) == TStringHeap::RefOne;
    heap.DisposeBuf(ref);
    return last;
}
void CopyHeapValue(TData& data, const uint8_t* source, uint8_t* dest) {
    THeapRef copy = 0;
    if (THeapRef ref = LoadHeapRef(source)) {
        // Pieces never move: the source's address stays good while the copy
        // is allocated.
        TStringHeap& heap = data.StringHeap();
        // The copy is a new piece of the same size with the same bytes, so dest owns its piece
        // apart from the source.
        const uint8_t* from = heap.At(ref);
        int n = TStringHeap::SizeAt(from);
        TStringHeap::TPiece piece = heap.NewPiece(n);
        std::memcpy(piece.data, from, size_t(n));
        copy = piece.ref;
    }
    // An empty source slot gives an empty dest slot.
    StoreHeapRef(dest, copy);
}
// The slot is set to none without releasing anything.
void ClearHeapValue(uint8_t* slot) { StoreHeapRef(slot, 0); }

// Blobs and variants: a shared object with its own reference count.
template <bool Unicode>
void CreateBlobValue(TData& data, const TFieldDesc&, uint8_t* slot) {
    // Compressible blobs only when the store's mode is not cbNone; Unicode comes from the row's
    // ownership (WideBlobValue for wide memos).
    TBlob* blob = data.CompressBlobMode() != cbNone ? NewShared<TCompressedBlob>(Unicode) : NewShared<TBlob>(Unicode);
    StoreRef(slot, blob);
}
void CreateVariantValue(TData&, const TFieldDesc&, uint8_t* slot) { StoreRef(slot, NewShared<TVariantObject>()); }
// A record that refers to a blob always has one: a missing one is an
// inconsistency of the store.
void AddRefBlobValue(TData&, const TFieldDesc& f, const uint8_t* slot) {
    TSharedObject* obj = static_cast<TSharedObject*>(LoadRef(slot));
    // A blob field's record must hold its object: a missing one raises with the field name.
    if (!obj) throw EAssertionFailed("Shared object for " + f.name + "=nil");
    obj->AddRef();
}
void AddRefVariantValue(TData&, const TFieldDesc&, const uint8_t* slot) {
    // An empty variant slot is skipped without error.
    if (TSharedObject* obj = static_cast<TSharedObject*>(LoadRef(slot))) obj->AddRef();
}
bool ReleaseSharedValue(TData&, const uint8_t* slot) {
    TSharedObject* obj = static_cast<TSharedObject*>(LoadRef(slot));
    if (!obj) return false;
    // Read before Release, which may free the object on its last reference.
    bool last = obj->RefCount() == 1;
    obj->Release();
    return last;
}
void CopyBlobValue(TData&, const uint8_t* source, uint8_t* dest) {
    const TBlob* blob = static_cast<const TBlob*>(LoadRef(source));
    // Clone makes a separate blob, so the copy and the source can change apart.
    StoreRef(dest, blob ? blob->Clone() : nullptr);
}
void CopyVariantValue(TData&, const uint8_t* source, uint8_t* dest) {
    TVariantObject* copy = nullptr;
    if (const TVariantObject* v = static_cast<const TVariantObject*>(LoadRef(source))) {
        // A new shared object with a copy of the Variant, so dest and source no longer share it.
        copy = NewShared<TVariantObject>();
        copy->Value = v->Value;
    }
    StoreRef(dest, copy);
}
void ClearSharedValue(uint8_t* slot) { StoreRef(slot, nullptr); }

// clang-format off
constexpr TValueOwnership HeapValue{CreateHeapValue, AddRefHeapValue, ReleaseHeapValue, CopyHeapValue, ClearHeapValue, true};
// Ownership rows hold create, add-ref, release, copy and clear in that order; blobs and memos
// differ only in the width of the blob created.
constexpr TValueOwnership BlobValue{CreateBlobValue<false>, AddRefBlobValue, ReleaseSharedValue, CopyBlobValue, ClearSharedValue, false};
constexpr TValueOwnership WideBlobValue{CreateBlobValue<true>, AddRefBlobValue, ReleaseSharedValue, CopyBlobValue, ClearSharedValue, false};
constexpr TValueOwnership VariantValue{CreateVariantValue, AddRefVariantValue, ReleaseSharedValue, CopyVariantValue, ClearSharedValue, false};
// clang-format on

// ---------------------------------------------------------------------------
// The codec sets

constexpr TFieldCodec RawCodec{ReadRaw, WriteRaw, nullptr, nullptr, CompareRaw};
// Codec rows hold read, write, to Variant, from Variant and compare in that order; RawCodec leaves
// the two Variant converters empty. itGuid uses this text codec as well.
constexpr TFieldCodec StringCodec{ReadAnsi, WriteString, AnsiToVariant, AnsiFromVariant, CompareAnsi};
constexpr TFieldCodec HeapStringCodec{ReadAnsi, WriteHeapString, AnsiToVariant, AnsiFromVariant, CompareAnsi};
constexpr TFieldCodec WideStringCodec{ReadWide, WriteWideString, WideToVariant, WideFromVariant, CompareWide};
constexpr TFieldCodec HeapWideStringCodec{ReadWide, WriteHeapWideString, WideToVariant, WideFromVariant,
                                          CompareWide};
// Int8 and UInt8 share WriteInt8 (the low byte of a 16-bit input) and differ in how they read and
// compare.
constexpr TFieldCodec Int8Codec{ReadInt8, WriteInt8, IntegerToVariant<int8_t>, IntegerFromVariant<int8_t>,
                                CompareInteger<int8_t>};
constexpr TFieldCodec UInt8Codec{ReadUInt8, WriteInt8, IntegerToVariant<uint8_t>, IntegerFromVariant<uint8_t>,
                                 CompareInteger<uint8_t>};
constexpr TFieldCodec SmallintCodec{ReadRaw, WriteRaw, IntegerToVariant<int16_t>, IntegerFromVariant<int16_t>,
                                    CompareInteger<int16_t>};
constexpr TFieldCodec WordCodec{ReadRaw, WriteRaw, IntegerToVariant<uint16_t>, IntegerFromVariant<uint16_t>,
                                CompareInteger<uint16_t>};
constexpr TFieldCodec IntegerCodec{ReadRaw, WriteRaw, IntegerToVariant<int32_t>, IntegerFromVariant<int32_t>,
                                   CompareInteger<int32_t>};
// GetField hands out 8 bytes (ReadLongWord), while PutField copies the 4 stored bytes from its
// source.
constexpr TFieldCodec LongWordCodec{ReadLongWord, WriteRaw, IntegerToVariant<uint32_t>,
                                    IntegerFromVariant<uint32_t>, CompareInteger<uint32_t>};
constexpr TFieldCodec LargeintCodec{ReadRaw, WriteRaw, IntegerToVariant<int64_t>, IntegerFromVariant<int64_t>,
                                    CompareInteger<int64_t>};
constexpr TFieldCodec BooleanCodec{ReadRaw, WriteRaw, BooleanToVariant, BooleanFromVariant, CompareBoolean};
// Float and currency differ only in the Variant writer: a float rounds to its scale, currency does
// not.
constexpr TFieldCodec FloatCodec{ReadRaw, WriteFloat, DoubleToVariant, FloatFromVariant<true>, CompareFloat<double>};
constexpr TFieldCodec CurrencyCodec{ReadRaw, WriteRaw, DoubleToVariant, FloatFromVariant<false>, CompareFloat<double>};
constexpr TFieldCodec SingleCodec{ReadRaw, WriteRaw, SingleToVariant, SingleFromVariant, CompareFloat<float>};
// BCD slots hold an int64 of ten-thousandths, read and written raw.
constexpr TFieldCodec BCDCodec{ReadRaw, WriteRaw, BCDToVariant, BCDFromVariant, CompareBCD};
constexpr TFieldCodec FMTBcdCodec{ReadFMTBcd, WriteFMTBcd, FMTBcdToVariant, FMTBcdFromVariant, CompareFMTBcd};
// Shared by itDate, itTime and itDateTime; the row's native date form decides the 4- or 8-byte
// form GetField and PutField use.
constexpr TFieldCodec DateCodec{ReadDate, WriteDate, DateToVariant, FloatFromVariant<false>, CompareFloat<double>};
constexpr TFieldCodec TimeStampCodec{ReadRaw, WriteRaw, TimeStampToVariant, TimeStampFromVariant, CompareTimeStamp};
constexpr TFieldCodec BytesCodec{ReadRaw, WriteBytes, BytesToVariant, BytesFromVariant, CompareBytes};
constexpr TFieldCodec VarBytesCodec{ReadVarBytes, WriteVarBytes, VarBytesToVariant, VarBytesFromVariant,
                                    CompareVarBytes};
constexpr TFieldCodec HeapVarBytesCodec{ReadHeapVarBytes, WriteHeapVarBytes, HeapVarBytesToVariant,
                                        VarBytesFromVariant, CompareHeapVarBytes};
// Blob slots hold a pointer, read and written raw; their values go through the Variant functions.
constexpr TFieldCodec BlobCodec{ReadRaw, WriteRaw, BlobToVariant, BlobFromVariant, CompareBlob};
constexpr TFieldCodec MemoCodec{ReadRaw, WriteRaw, MemoToVariant, BlobFromVariant, CompareMemo};
constexpr TFieldCodec WideMemoCodec{ReadRaw, WriteRaw, WideMemoToVariant, BlobFromVariant, CompareWideMemo};
constexpr TFieldCodec VariantCodec{ReadVariant, WriteVariant, VariantToVariant, VariantFromVariant, CompareVariant};

// The reference slot sizes DataTypeSize returns for srReference and srHeapRef.
constexpr uint8_t PtrSize = uint8_t(sizeof(void*));
constexpr uint8_t HeapRefSize = uint8_t(sizeof(THeapRef));
// Flag sets used in the table's flags column.
constexpr uint8_t Ansi = dfString;
constexpr uint8_t HeapAnsi = dfString | dfHeap;
constexpr uint8_t Wide = dfString | dfWide;
constexpr uint8_t HeapWide = dfString | dfWide | dfHeap;
constexpr uint8_t Blob = dfBlob;
constexpr uint8_t HeapBytes = dfBytes | dfHeap;

}  // namespace

// ---------------------------------------------------------------------------
// The table

// clang-format off
const TDataTypeInfo DataTypeTable[itLastType + 1] = {
//   code              name                field type     mapped flags      size rule      fix val al ownership       native date codec                text form         length rule  literal form
    {itUnknown,        "itUnknown",        ftUnknown,     true,  0,         srNone,        0,  0,  1, nullptr,        ndDateTime, RawCodec,            tfNone,           lrDeclared,  lfBinary},
    {itString,         "itString",         ftString,      true,  Ansi,      srLengthPlus1, 0,  0,  1, nullptr,        ndDateTime, StringCodec,         tfString,         lrDeclared,  lfText},
    {itInt8,           "itInt8",           ftSmallint,    true,  0,         srFixed,       2,  1,  1, nullptr,        ndDateTime, Int8Codec,           tfInteger,        lrDeclared,  lfInteger},
    {itSmallint,       "itSmallint",       ftSmallint,    true,  0,         srFixed,       2,  2,  1, nullptr,        ndDateTime, SmallintCodec,       tfInteger,        lrDeclared,  lfInteger},
    {itInteger,        "itInteger",        ftInteger,     true,  0,         srFixed,       4,  4,  1, nullptr,        ndDateTime, IntegerCodec,        tfInteger,        lrDeclared,  lfInteger},
    {itFloat,          "itFloat",          ftFloat,       true,  0,         srFixed,       8,  8,  1, nullptr,        ndDateTime, FloatCodec,          tfFloat,          lrPrecision, lfFloat},
    {itDate,           "itDate",           ftDate,        true,  0,         srFixed,       8,  8,  1, nullptr,        ndDate,     DateCodec,           tfDate,           lrDeclared,  lfDate},
    {itTime,           "itTime",           ftTime,        true,  0,         srFixed,       8,  8,  1, nullptr,        ndTime,     DateCodec,           tfDate,           lrDeclared,  lfTime},
    {itDateTime,       "itDateTime",       ftDateTime,    true,  0,         srFixed,       8,  8,  1, nullptr,        ndDateTime, DateCodec,           tfDate,           lrDeclared,  lfDateTime},
    {itWord,           "itWord",           ftWord,        true,  0,         srFixed,       2,  2,  1, nullptr,        ndDateTime, WordCodec,           tfInteger,        lrDeclared,  lfInteger},
    {itBoolean,        "itBoolean",        ftBoolean,     true,  0,         srFixed,       2,  2,  1, nullptr,        ndDateTime, BooleanCodec,        tfBoolean,        lrDeclared,  lfBoolean},
    {itLargeint,       "itLargeint",       ftLargeint,    true,  0,         srFixed,       8,  8,  1, nullptr,        ndDateTime, LargeintCodec,       tfInteger,        lrDeclared,  lfInteger},
    {itCurrency,       "itCurrency",       ftCurrency,    true,  0,         srFixed,       8,  8,  1, nullptr,        ndDateTime, CurrencyCodec,       tfNone,           lrDeclared,  lfFloat},
    {itBlob,           "itBlob",           ftBlob,        true,  Blob,      srReference,   0,  0,  1, &BlobValue,     ndDateTime, BlobCodec,           tfBlob,           lrNone,      lfBinary},
    {itMemo,           "itMemo",           ftMemo,        true,  Blob,      srReference,   0,  0,  1, &BlobValue,     ndDateTime, MemoCodec,           tfMemo,           lrNone,      lfText},
    {itObject,         "itObject",         ftADT,         true,  0,         srNone,        0,  0,  1, nullptr,        ndDateTime, RawCodec,            tfNone,           lrDeclared,  lfInteger},
    {itReference,      "itReference",      ftReference,   true,  0,         srNone,        0,  0,  1, nullptr,        ndDateTime, RawCodec,            tfNone,           lrDeclared,  lfInteger},
    {itArray,          "itArray",          ftArray,       true,  0,         srNone,        0,  0,  1, nullptr,        ndDateTime, RawCodec,            tfNone,           lrDeclared,  lfInteger},
    {itTable,          "itTable",          ftDataSet,     true,  0,         srNone,        0,  0,  1, nullptr,        ndDateTime, RawCodec,            tfNone,           lrDeclared,  lfInteger},
    {itVariant,        "itVariant",        ftVariant,     true,  0,         srReference,   0,  0,  1, &VariantValue,  ndDateTime, VariantCodec,        tfNone,           lrDeclared,  lfInteger},
    {itHeapString,     "itHeapString",     ftString,      true,  HeapAnsi,  srHeapRef,     0,  0,  1, &HeapValue,     ndDateTime, HeapStringCodec,     tfHeapString,     lrDeclared,  lfText},
    {itBytes,          "itBytes",          ftBytes,       true,  dfBytes,   srLengthPlus1, 0,  0,  1, nullptr,        ndDateTime, BytesCodec,          tfBytes,          lrDeclared,  lfBinary},
    {itVarBytes,       "itVarBytes",       ftVarBytes,    true,  dfBytes,   srLengthPlus2, 0,  0,  1, nullptr,        ndDateTime, VarBytesCodec,       tfVarBytes,       lrDeclared,  lfBinary},
    {itHeapVarBytes,   "itHeapVarBytes",   ftVarBytes,    true,  HeapBytes, srHeapRef,     0,  0,  1, &HeapValue,     ndDateTime, HeapVarBytesCodec,   tfHeapVarBytes,   lrDeclared,  lfBinary},
    {itLongWord,       "itLongWord",       ftLargeint,    true,  0,         srFixed,       4,  4,  1, nullptr,        ndDateTime, LongWordCodec,       tfInteger,        lrDeclared,  lfInteger},
    {itWideString,     "itWideString",     ftWideString,  true,  Wide,      srWideLength,  0,  0,  2, nullptr,        ndDateTime, WideStringCodec,     tfWideString,     lrDeclared,  lfText},
    {itHeapWideString, "itHeapWideString", ftWideString,  true,  HeapWide,  srHeapRef,     0,  0,  1, &HeapValue,     ndDateTime, HeapWideStringCodec, tfHeapWideString, lrDeclared,  lfText},
    {itBCD,            "itBCD",            ftBCD,         true,  0,         srFixed,       8,  8,  1, nullptr,        ndDateTime, BCDCodec,            tfBCD,            lrPrecision, lfCurrency},
    {itFMTBCD,         "itFMTBCD",         ftFMTBcd,      true,  0,         srFMTBcd,      0,  0,  1, nullptr,        ndDateTime, FMTBcdCodec,         tfFMTBCD,         lrPrecision, lfFMTBcd},
    {itGuid,           "itGuid",           ftGuid,        true,  0,         srLengthPlus1, 0,  0,  1, nullptr,        ndDateTime, StringCodec,         tfNone,           lrDeclared,  lfInteger},
    {itWideMemo,       "itWideMemo",       ftWideMemo,    true,  Blob,      srReference,   0,  0,  1, &WideBlobValue, ndDateTime, WideMemoCodec,       tfWideMemo,       lrNone,      lfText},
    {itTimeStamp,      "itTimeStamp",      ftTimeStamp,   true,  0,         srFixed,       16, 16, 1, nullptr,        ndDateTime, TimeStampCodec,      tfNone,           lrDeclared,  lfInteger},
    {itCursor,         "itCursor",         ftCursor,      true,  0,         srNone,        0,  0,  1, nullptr,        ndDateTime, RawCodec,            tfNone,           lrDeclared,  lfInteger},
    {itSingle,         "itSingle",         ftUnknown,     false, 0,         srFixed,       4,  4,  1, nullptr,        ndDateTime, SingleCodec,         tfNone,           lrDeclared,  lfInteger},
    {itUInt8,          "itUInt8",          ftSmallint,    true,  0,         srFixed,       2,  1,  1, nullptr,        ndDateTime, UInt8Codec,          tfInteger,        lrDeclared,  lfInteger},
};
// clang-format on

static_assert(sizeof(TSQLTimeStamp) == 16 && sizeof(void*) <= 8 && sizeof(THeapRef) == 4);

// Raises EAssertionFailed for a type code no row covers.
void UnknownDataType() { throw EAssertionFailed("Unknown data type"); }

const char* DataTypeName(uint16_t dataType) {
    // Codes past the table give "unknown" instead of reading outside it.
    return dataType <= itLastType ? DataTypeTable[dataType].name : "unknown";
}

int DataTypeLength(uint16_t dataType, int length, int precision) {
    // The length reported for a type: the declared length, the precision (itFloat of precision 15
    // gives 15, a negative one 0), or 0 for blobs and memos.
    switch (DataTypeInfo(dataType).lengthRule) {
    case lrDeclared: return length;
    case lrPrecision: return std::max(precision, 0);
    case lrNone: break;
    }
    return 0;
}

int DataTypeSize(uint16_t dataType, int length) {
    // Codes past the table have a slot size of 0.
    if (dataType > itLastType) return 0;
    const TDataTypeInfo& t = DataTypeTable[dataType];
    // A declared length of 20 gives 21 bytes for itString (terminator), 22 for itVarBytes (16-bit
    // length), 42 for itWideString (units and terminator), the pointer size for blobs and
    // variants, and 4 for heap types.
    switch (t.sizeRule) {
    case srFixed: return t.fixedSize;
    case srLengthPlus1: return length + 1;
    case srLengthPlus2: return length + 2;
    case srWideLength: return (length + 1) * 2;
    case srReference: return PtrSize;
    case srHeapRef: return HeapRefSize;
    // The slot holds at least one TBcd, even for a short declared length.
    case srFMTBcd: return std::max(length + 1, int(sizeof(TBcd)));
    // Containers and unknown types take no bytes in the record.
    case srNone: break;
    }
    return 0;
}

TFieldType TFieldTypeMap::GetFieldType(uint16_t dataType) {
    // A row without a dataset field type raises, so itSingle, whose column says false, has no
    // mapping.
    Assert(dataType <= itLastType && DataTypeTable[dataType].hasFieldType, "Unknown data type");
    return DataTypeTable[dataType].fieldType;
}

namespace {

// One pair of the reverse map.
struct TReverseMapEntry {
    TFieldType fieldType;
    uint16_t dataType;
};

// Dataset field type -> internal type, for locally defined fields. Several
// field types share an internal type, so this is a list of its own.
constexpr TReverseMapEntry ReverseTypeMap[] = {
    {ftString, itString},         {ftFixedChar, itString},     {ftSmallint, itSmallint},
    {ftInteger, itInteger},       {ftAutoInc, itInteger},      {ftWord, itWord},
    {ftBoolean, itBoolean},       {ftFloat, itFloat},          {ftCurrency, itCurrency},
    {ftBCD, itBCD},               {ftDate, itDate},            {ftTime, itTime},
    {ftDateTime, itDateTime},     {ftBytes, itBytes},          {ftVarBytes, itVarBytes},
    {ftBlob, itBlob},             {ftGraphic, itBlob},         {ftMemo, itMemo},
    {ftFmtMemo, itMemo},          {ftCursor, itCursor},        {ftWideString, itWideString},
    {ftFixedWideChar, itWideString}, {ftLargeint, itLargeint}, {ftADT, itObject},
    {ftArray, itArray},           {ftReference, itReference},  {ftDataSet, itTable},
    {ftVariant, itVariant},       {ftGuid, itGuid},            {ftTimeStamp, itTimeStamp},
    {ftFMTBcd, itFMTBCD},         {ftWideMemo, itWideMemo},
};

}  // namespace

uint16_t TFieldTypeMap::GetDataType(TFieldType fieldType) {
    // The first matching entry wins and unlisted field types give itUnknown; ftFixedChar maps to
    // itString, ftGraphic to itBlob, ftFixedWideChar to itWideString.
    for (const TReverseMapEntry& e : ReverseTypeMap)
        if (e.fieldType == fieldType) return e.dataType;
    // The round trip is not the identity: itHeapString maps to ftString, which maps back to
    // itString.
    return itUnknown;
}

}  // namespace orvane
