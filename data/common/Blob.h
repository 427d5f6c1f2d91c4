// Shared objects: the reference-counted values that blob, memo and variant
// fields of a record point to (TSharedObject, TCRBlobData,
// TCompressedBlobData, TBlob, TCompressedBlob, TVariantObject).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Classes.h"
#include "runtime/Variants.h"

namespace orvane {

// Shared objects: reference-counted values that records point to.

// A reference-counted object. It is created with one reference, held by its
// creator; every further holder adds one. The last Release frees it. Records
// hold it by a plain pointer in a pointer-sized slot, which is why the count
// is intrusive rather than a shared_ptr.
class TSharedObject : public TObject {
public:
    TSharedObject() = default;
    TSharedObject(const TSharedObject&) = delete;
    TSharedObject& operator=(const TSharedObject&) = delete;

    int RefCount() const { return FRefCount; }
    void AddRef() { ++FRefCount; }
    // Drops one reference and frees the object with the last one. A count
    // below 1 is an internal error ("<class>.Free RefCount = <n>").
    void Release();

    virtual const char* ClassName() const { return "TSharedObject"; }

    // A shared_ptr that holds one reference of its own, for a Variant.
    static std::shared_ptr<TSharedObject> Share(TSharedObject* object);

protected:
    ~TSharedObject() override = default;

private:
    int FRefCount = 1;
};

// Creates a shared object with its first reference; the caller owns that
// reference and gives it up with Release() (or holds it in a TSharedRef).
template <class T, class... Args>
T* NewShared(Args&&... args) {
    return new T(std::forward<Args>(args)...);
}

// Holds one reference of a shared object and releases it when it goes (on
// every way out of a scope) or takes another. Move-only: one holder, one
// reference. Detach hands the reference on to a plain holder (a record slot).
template <class T>
class TSharedRef {
public:
    TSharedRef() = default;
    // Takes over a reference the caller holds (that of NewShared, say).
    explicit TSharedRef(T* object) : FObject(object) {}
    ~TSharedRef() { Reset(); }
    TSharedRef(const TSharedRef&) = delete;
    TSharedRef& operator=(const TSharedRef&) = delete;
    TSharedRef(TSharedRef&& other) noexcept : FObject(other.Detach()) {}
    TSharedRef& operator=(TSharedRef&& other) {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    // A further reference of an object someone else holds too.
    static TSharedRef Share(T* object) {
        if (object) object->AddRef();
        return TSharedRef(object);
    }

    T* Get() const { return FObject; }
    T* operator->() const { return FObject; }
    explicit operator bool() const { return FObject != nullptr; }

    // Releases the reference held (if any) and takes object's in its place.
    void Reset(T* object = nullptr) {
        T* old = FObject;
        FObject = object;
        if (old) old->Release();
    }
    // Gives the reference up to the caller without releasing it.
    T* Detach() {
        T* object = FObject;
        FObject = nullptr;
        return object;
    }

private:
    T* FObject = nullptr;
};

// The data of a blob: a list of byte pieces, shareable between a blob and its
// rollback copy.
class TCRBlobData : public TSharedObject {
public:
    static constexpr size_t DefaultPieceSize = 64 * 1024 - 32;

    const char* ClassName() const override { return "TCRBlobData"; }

    size_t Size() const { return FSize; }
    // Reads up to count bytes from position; returns how many were read.
    size_t Read(size_t position, size_t count, void* dest) const;
    // Writes count bytes at position, extending the data (gaps read as 0).
    void Write(size_t position, size_t count, const void* source);
    void Truncate(size_t size);
    void Clear();
    size_t PieceCount() const { return FPieces.size(); }
    // Joins all pieces into one.
    void Compact();
    std::vector<uint8_t> AsBytes() const;
    // A deep copy with a fresh count.
    virtual TCRBlobData* Clone() const;

protected:
    std::vector<std::vector<uint8_t>> FPieces;
    size_t FSize = 0;
};

// Blob data that can hold its bytes zlib-compressed. The compressed form is
// "ZLB1", the uncompressed length (32-bit little-endian) and the zlib stream.
class TCompressedBlobData : public TCRBlobData {
public:
    const char* ClassName() const override { return "TCompressedBlobData"; }
    TCRBlobData* Clone() const override;

    bool Compressed() const { return FCompressed; }
    // Compresses the data in place (small or incompressible data stays as it
    // is) or restores it. Damaged compressed data raises EDatabaseError.
    void Compress();
    void Uncompress();
    // The data as the user sees it, and its size, without changing the form.
    std::vector<uint8_t> UncompressedBytes() const;
    size_t UncompressedSize() const;
    // Replaces the data by stored bytes; the compressed form is recognised.
    void AssignStored(const std::vector<uint8_t>& bytes);
    // Recognises the compressed form.
    static bool IsCompressedForm(const std::vector<uint8_t>& bytes);

private:
    bool FCompressed = false;
};

enum TCompressBlobMode : uint8_t { cbNone, cbClient, cbServer, cbClientServer };

// The value of a blob, memo or wide-memo field. Holds its data and, while
// cached updates keep a rollback, the data as it was.
class TBlob : public TSharedObject {
public:
    explicit TBlob(bool isUnicode = false);
    const char* ClassName() const override { return "TBlob"; }

    bool IsUnicode() const { return FIsUnicode; }
    // True until something is written; Clear makes the blob null again.
    bool IsNull() const { return FIsNull; }
    virtual size_t Size() const;
    virtual size_t Read(size_t position, size_t count, void* dest) const;
    void Write(size_t position, size_t count, const void* source);
    void Truncate(size_t size);
    void Clear();

    virtual std::vector<uint8_t> AsBytes() const;
    void SetAsBytes(const std::vector<uint8_t>& value);
    // 8-bit text; a Unicode blob converts through the ANSI code page.
    std::string AsString() const;
    void SetAsString(std::string_view value);
    // UTF-16 text; an 8-bit blob converts through the ANSI code page.
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string_view value);

    // Changed since the last commit.
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    // Cached-update support: keep the current data as the rollback copy;
    // Commit drops the copy (and the change state), Cancel restores it.
    void EnableRollback();
    bool CanRollback() const { return static_cast<bool>(FRollback); }
    void Commit();
    void Cancel();

    // A new blob with a copy of the data.
    virtual TBlob* Clone() const;

protected:
    ~TBlob() override;
    explicit TBlob(bool isUnicode, TCRBlobData* data);
    // Makes the data private to this blob (and plain) before it changes.
    virtual void PrepareWrite();

    bool FIsUnicode;
    bool FIsNull = true;
    bool FModified = false;
    TSharedRef<TCRBlobData> FData;
    TSharedRef<TCRBlobData> FRollback;  // the data as it was, while a rollback is kept
};

// A blob whose data can be kept compressed (CompressBlobMode).
class TCompressedBlob : public TBlob {
public:
    explicit TCompressedBlob(bool isUnicode = false);
    const char* ClassName() const override { return "TCompressedBlob"; }
    TBlob* Clone() const override;

    // The data is held compressed; reads see the plain bytes, a write
    // unpacks it first.
    bool Compressed() const;
    void SetCompressed(bool value);
    size_t Size() const override;
    size_t Read(size_t position, size_t count, void* dest) const override;
    std::vector<uint8_t> AsBytes() const override;
    // The bytes as stored (compressed form when compressed).
    std::vector<uint8_t> StoredBytes() const;
    // Takes bytes as read from storage: the compressed form is recognised.
    void SetStoredBytes(const std::vector<uint8_t>& bytes);

protected:
    void PrepareWrite() override;

private:
    TCompressedBlobData* Data() const { return static_cast<TCompressedBlobData*>(FData.Get()); }
};

// The value of a variant field.
class TVariantObject : public TSharedObject {
public:
    const char* ClassName() const override { return "TVariantObject"; }
    Variant Value;
};

}  // namespace orvane
