/*
 * Implements reference-counted shared values and the blob types built on them. TCRBlobData keeps
 * its bytes in a list of pieces. TCompressedBlobData can replace those pieces with one zlib-packed
 * piece that carries an 8-byte header. TBlob holds its data through a TSharedRef and, for cached
 * updates, a second reference to the same data as its rollback; each mutating call first runs
 * PrepareWrite, which clones the data while it is shared, so the rollback keeps the old bytes.
 * TCompressedBlob overrides PrepareWrite, Size, Read and AsBytes so callers see plain bytes while
 * the stored form may stay compressed.
 */
#include "data/common/Blob.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include <zlib.h>

#include "data/common/DAErrors.h"
#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ===========================================================================
// Shared objects

void TSharedObject::Release() {
    // A count below 1 means more releases than references handed out; it is reported with the
    // class name before the decrement could free the object a second time.
    if (FRefCount < 1)
        throw EAssertionFailed(std::string(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount));
    if (--FRefCount == 0) delete this;  // the last holder frees the object
}

std::shared_ptr<TSharedObject> TSharedObject::Share(TSharedObject* object) {
    // A null object gives an empty shared_ptr and no reference is taken.
    if (!object) return nullptr;
    // The shared_ptr gets a reference of its own, and its deleter calls Release instead of delete,
    // so the object is freed only when the shared_ptr and every other holder are done with it.
    object->AddRef();
    return std::shared_ptr<TSharedObject>(object, [](TSharedObject* o) { o->Release(); });
}

// --- TCRBlobData

size_t TCRBlobData::Read(size_t position, size_t count, void* dest) const {
    // Reading at or past the end gives 0 bytes; otherwise count is clipped to what remains, so the
    // loop never needs more bytes than the pieces hold.
    if (position >= FSize) return 0;
    count = std::min(count, FSize - position);
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t done = 0, start = 0;
    // start is the offset of the current piece, and a piece is copied from only once position +
    // done falls inside it. Example: pieces of 10 and 10 bytes, position 8, count 5: piece 0 gives
    // 2 bytes from offset 8, then piece 1 gives 3 from offset 0.
    for (const auto& piece : FPieces) {
        size_t end = start + piece.size();
        if (position + done < end && done < count) {
            size_t from = position + done - start;
            size_t n = std::min(piece.size() - from, count - done);
            std::memcpy(out + done, piece.data() + from, n);
            done += n;
        }
        start = end;
        if (done == count) break;
    }
    return done;
}

void TCRBlobData::Write(size_t position, size_t count, const void* source) {
    // A zero-length write inside the data does nothing; a zero-length write past the end falls
    // through and still extends the data up to position.
    if (count == 0 && position <= FSize) return;
    size_t end = position + count;
    if (end > FSize) {
        // Extend: fill the last piece up to its piece size, then add pieces.
        size_t need = end - FSize;
        while (need > 0) {
            // A new piece starts only when there is none or the last is full; otherwise the last
            // piece grows, zero-filled. Example: one piece of 65,500 bytes and a 10-byte write at
            // 65,500: 4 bytes fill the piece up to 65,504 and a new piece takes 6.
            if (FPieces.empty() || FPieces.back().size() >= DefaultPieceSize) FPieces.emplace_back();
            auto& last = FPieces.back();
            size_t add = std::min(need, DefaultPieceSize - last.size());
            last.resize(last.size() + add, 0);
            need -= add;
        }
        FSize = end;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    size_t done = 0, start = 0;
    // The data is now at least end bytes long, and this loop copies in exactly as Read copies out.
    for (auto& piece : FPieces) {
        size_t pend = start + piece.size();
        if (position + done < pend && done < count) {
            size_t from = position + done - start;
            size_t n = std::min(piece.size() - from, count - done);
            std::memcpy(piece.data() + from, in + done, n);
            done += n;
        }
        start = pend;
        if (done == count) break;
    }
}

void TCRBlobData::Truncate(size_t size) {
    // Truncate never grows the data: a size at or beyond the current one leaves it as it is.
    if (size >= FSize) return;
    size_t start = 0;
    for (size_t i = 0; i < FPieces.size(); ++i) {
        size_t end = start + FPieces[i].size();
        // The first piece that reaches size is cut to size - start bytes and every later piece is
        // dropped; the cut piece itself goes only when empty. Example: pieces of 10 and 10 with
        // size 10 keep piece 0 whole; size 0 leaves no piece.
        if (end >= size) {
            FPieces[i].resize(size - start);
            FPieces.resize(FPieces[i].empty() ? i : i + 1);
            break;
        }
        start = end;
    }
    FSize = size;
}

void TCRBlobData::Clear() {
    FPieces.clear();
    FSize = 0;
}

void TCRBlobData::Compact() {
    // Zero or one piece has nothing to join. The joined piece may exceed DefaultPieceSize, and a
    // later extending Write then starts a new piece after it.
    if (FPieces.size() <= 1) return;
    std::vector<uint8_t> all = AsBytes();
    FPieces.clear();
    FPieces.push_back(std::move(all));
}

std::vector<uint8_t> TCRBlobData::AsBytes() const {
    std::vector<uint8_t> out;
    out.reserve(FSize);
    for (const auto& piece : FPieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

TCRBlobData* TCRBlobData::Clone() const {
    // The copy starts with the single reference from NewShared, held by copy until Detach hands it
    // to the caller, so a throwing vector copy releases the half-made object.
    TSharedRef<TCRBlobData> copy(NewShared<TCRBlobData>());
    copy->FPieces = FPieces;
    copy->FSize = FSize;
    return copy.Detach();
}

// --- TCompressedBlobData

namespace {
// The first four bytes of the compressed form; bytes 4 to 7 hold the plain length, lowest byte
// first, and the zlib stream starts at CompressedHeaderSize.
constexpr uint8_t CompressedSignature[4] = {'Z', 'L', 'B', '1'};
constexpr size_t CompressedHeaderSize = 8;
constexpr size_t MinCompressSize = 50;  // smaller data is not worth compressing
}  // namespace

TCRBlobData* TCompressedBlobData::Clone() const {
    TSharedRef<TCompressedBlobData> copy(NewShared<TCompressedBlobData>());
    copy->FPieces = FPieces;
    copy->FSize = FSize;
    // FCompressed is copied as well, so the clone keeps the same stored form and the same way of
    // reading it.
    copy->FCompressed = FCompressed;
    return copy.Detach();
}

bool TCompressedBlobData::IsCompressedForm(const std::vector<uint8_t>& bytes) {
    // The size check comes first so memcmp never reads past a shorter vector.
    return bytes.size() >= CompressedHeaderSize &&
           std::memcmp(bytes.data(), CompressedSignature, 4) == 0;
}

void TCompressedBlobData::Compress() {
    // Data that is already compressed or below MinCompressSize bytes stays as it is; a failing
    // compress2 also returns without change.
    if (FCompressed || FSize < MinCompressSize) return;
    std::vector<uint8_t> plain = AsBytes();
    // compressBound is the largest stream zlib can produce, and compress2 sets bound to the size
    // it actually wrote.
    uLongf bound = compressBound(uLong(plain.size()));
    std::vector<uint8_t> out(CompressedHeaderSize + bound);
    if (compress2(out.data() + CompressedHeaderSize, &bound, plain.data(), uLong(plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return;
    // The packed form is kept only when header plus stream is smaller than the plain data.
    // Example: 100 plain bytes packed to 95 would take 103 bytes with the header, so the data
    // stays plain.
    if (CompressedHeaderSize + bound >= plain.size()) return;  // incompressible
    std::memcpy(out.data(), CompressedSignature, 4);
    uint32_t n = uint32_t(plain.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(n >> (8 * i));
    out.resize(CompressedHeaderSize + bound);
    // The whole packed form becomes one piece with FSize its stored size, so the base Read and
    // AsBytes now return the packed bytes.
    FPieces.clear();
    FSize = out.size();
    FPieces.push_back(std::move(out));
    FCompressed = true;
}

void TCompressedBlobData::Uncompress() {
    if (!FCompressed) return;
    std::vector<uint8_t> plain = UncompressedBytes();
    FPieces.clear();
    FSize = plain.size();
    // Empty plain data leaves no piece, as after Clear.
    if (!plain.empty()) FPieces.push_back(std::move(plain));
    FCompressed = false;
}

std::vector<uint8_t> TCompressedBlobData::UncompressedBytes() const {
    std::vector<uint8_t> packed = AsBytes();
    if (!FCompressed) return packed;
    uint32_t n = 0;
    // The plain length is taken from the header, and the stream is unpacked into a buffer of
    // exactly that size; a zlib error or a different unpacked length raises EDatabaseError.
    for (int i = 0; i < 4; ++i) n |= uint32_t(packed[4 + i]) << (8 * i);
    std::vector<uint8_t> plain(n);
    uLongf len = n;
    if (uncompress(plain.data(), &len, packed.data() + CompressedHeaderSize,
                   uLong(packed.size() - CompressedHeaderSize)) != Z_OK ||
        len != n)
        throw EDatabaseError("Compressed blob data is damaged");
    return plain;
}

size_t TCompressedBlobData::UncompressedSize() const {
    if (!FCompressed) return FSize;
    uint8_t header[CompressedHeaderSize];
    // Only the header is read, with no unpacking, so Size of a compressed blob costs one small
    // Read.
    Read(0, CompressedHeaderSize, header);
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(header[4 + i]) << (8 * i);
    return n;
}

void TCompressedBlobData::AssignStored(const std::vector<uint8_t>& bytes) {
    Clear();
    Write(0, bytes.size(), bytes.data());
    // The bytes are stored as they come and FCompressed is set afterwards from their signature, so
    // packed bytes stay packed and other bytes become plain data.
    FCompressed = IsCompressedForm(bytes);
}

// --- TBlob

TBlob::TBlob(bool isUnicode) : TBlob(isUnicode, NewShared<TCRBlobData>()) {}

// Takes over the reference passed in data, such as the one from NewShared in the constructor
// above.
TBlob::TBlob(bool isUnicode, TCRBlobData* data) : FIsUnicode(isUnicode), FData(data) {}

TBlob::~TBlob() = default;

size_t TBlob::Size() const { return FData->Size(); }

size_t TBlob::Read(size_t position, size_t count, void* dest) const {
    return FData->Read(position, count, dest);
}

// A count above 1 means another holder, such as the rollback reference; the data is then cloned
// and this blob drops its reference, leaving the old bytes unchanged for that holder.
void TBlob::PrepareWrite() {
    // The rollback copy may share the data; a write gets a private copy.
    if (FData->RefCount() > 1) FData.Reset(FData->Clone());
}

void TBlob::Write(size_t position, size_t count, const void* source) {
    PrepareWrite();
    FData->Write(position, count, source);
    // Any Write, even of zero bytes, makes the blob non-null.
    FIsNull = false;
    FModified = true;
}

void TBlob::Truncate(size_t size) {
    PrepareWrite();
    FData->Truncate(size);
    FModified = true;
}

void TBlob::Clear() {
    PrepareWrite();
    FData->Clear();
    // Clear makes the blob null again, unlike Truncate(0), which keeps FIsNull as it is.
    FIsNull = true;
    FModified = true;
}

std::vector<uint8_t> TBlob::AsBytes() const { return FData->AsBytes(); }

void TBlob::SetAsBytes(const std::vector<uint8_t>& value) {
    PrepareWrite();
    // The data is cleared before the write so bytes beyond the new value's length do not survive.
    FData->Clear();
    FData->Write(0, value.size(), value.data());
    FIsNull = false;
    FModified = true;
}

std::string TBlob::AsString() const {
    std::vector<uint8_t> b = AsBytes();
    if (!FIsUnicode) return std::string(b.begin(), b.end());
    // A Unicode blob holds UTF-16 code units; an odd trailing byte is dropped by the division by
    // 2.
    std::u16string w(b.size() / 2, u'\0');
    std::memcpy(w.data(), b.data(), w.size() * 2);
    return UnicodeToAnsi(w);
}

void TBlob::SetAsString(std::string_view value) {
    if (FIsUnicode) {
        // Each text setter converts to the blob's own encoding and then calls the other setter, so
        // text set either way is stored in the blob's encoding.
        SetAsWideString(AnsiToUnicode(value));
        return;
    }
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

std::u16string TBlob::AsWideString() const {
    std::vector<uint8_t> b = AsBytes();
    if (!FIsUnicode) return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    std::u16string w(b.size() / 2, u'\0');
    std::memcpy(w.data(), b.data(), w.size() * 2);
    return w;
}

void TBlob::SetAsWideString(std::u16string_view value) {
    if (!FIsUnicode) {
        SetAsString(UnicodeToAnsi(value));
        return;
    }
    std::vector<uint8_t> b(value.size() * 2);
    std::memcpy(b.data(), value.data(), b.size());
    SetAsBytes(b);
}

void TBlob::EnableRollback() {
    // Only the first call takes a share; later calls keep that rollback until Commit or Cancel.
    // The share raises the count, so the next write clones through PrepareWrite and the rollback
    // data stays as it was.
    if (!FRollback) FRollback = TSharedRef<TCRBlobData>::Share(FData.Get());
}

void TBlob::Commit() {
    // Once the rollback reference is dropped, the current data can be written in place again if
    // nothing else shares it.
    FRollback.Reset();
    FModified = false;
}

void TBlob::Cancel() {
    if (!FRollback) return;
    // The move leaves FRollback empty and releases the changed data, so another rollback needs a
    // new EnableRollback.
    FData = std::move(FRollback);
    FModified = false;
}

TBlob* TBlob::Clone() const {
    // The copy gets its own cloned data with a fresh count and the same null state; it starts
    // unmodified and with no rollback.
    TSharedRef<TBlob> copy(new TBlob(FIsUnicode, FData->Clone()));
    copy->FIsNull = FIsNull;
    return copy.Detach();
}

// --- TCompressedBlob

TCompressedBlob::TCompressedBlob(bool isUnicode) : TBlob(isUnicode, NewShared<TCompressedBlobData>()) {}

TBlob* TCompressedBlob::Clone() const {
    TSharedRef<TCompressedBlob> copy(new TCompressedBlob(FIsUnicode));
    // Reset releases the empty data the constructor made and takes the clone, which keeps the
    // stored form and FCompressed.
    copy->FData.Reset(FData->Clone());
    copy->FIsNull = FIsNull;
    return copy.Detach();
}

bool TCompressedBlob::Compressed() const { return Data()->Compressed(); }

void TCompressedBlob::SetCompressed(bool value) {
    if (value == Compressed()) return;
    // The base PrepareWrite is called, not the override, because the override would unpack the
    // data before Compress could run.
    TBlob::PrepareWrite();
    if (value)
        Data()->Compress();
    else
        Data()->Uncompress();
}

void TCompressedBlob::PrepareWrite() {
    TBlob::PrepareWrite();
    // After unsharing, the data is unpacked so that every TBlob write works on plain bytes; it
    // stays plain until SetCompressed(true).
    Data()->Uncompress();
}

size_t TCompressedBlob::Size() const { return Data()->UncompressedSize(); }

size_t TCompressedBlob::Read(size_t position, size_t count, void* dest) const {
    if (!Compressed()) return TBlob::Read(position, count, dest);
    // A compressed blob is unpacked in full on each Read, however few bytes are asked for.
    std::vector<uint8_t> plain = Data()->UncompressedBytes();
    if (position >= plain.size()) return 0;
    count = std::min(count, plain.size() - position);
    std::memcpy(dest, plain.data() + position, count);
    return count;
}

std::vector<uint8_t> TCompressedBlob::AsBytes() const { return Data()->UncompressedBytes(); }

// Uses the data's own AsBytes, not this class's override, so a compressed blob returns the packed
// form with its header.
std::vector<uint8_t> TCompressedBlob::StoredBytes() const { return FData->AsBytes(); }

void TCompressedBlob::SetStoredBytes(const std::vector<uint8_t>& bytes) {
    // Only the base PrepareWrite runs, because AssignStored replaces the data and unpacking it
    // first would be wasted work.
    TBlob::PrepareWrite();
    Data()->AssignStored(bytes);
    FIsNull = false;
    FModified = true;
}

}  // namespace orvane
