/*
 * Builds the typed 2D component objects over OpenCV matrices and turns a GenDC component into one
 * of them. Every kind passes its format code and OpenCV element type to Array2DComponentBase,
 * whose matrix either views the caller's bytes or holds a clone of them. The size, copy and
 * pixel-address methods all read that matrix's dimensions and steps. MakeComponent picks the kind
 * from the component's format, and MakeKind finds the matching 2D part, checks its geometry
 * against its data and builds the kind over the part's data.
 */
#include "sdk/scan/ScanComponents.h"

#include <cinttypes>
#include <cstring>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/GenDCComponent.h"
#include "sdk/stream/GenDCPartKinds.h"

namespace {

cv::Mat MakeMatrix(int cvType, void* data, int32_t width, int32_t height, bool copy)
{
    // The header is made without an explicit step, so OpenCV assumes packed rows of width times
    // element size, and no bytes are copied here.
    cv::Mat view(height, width, cvType, data);
    // With copy set, clone allocates a continuous matrix that the object owns. Otherwise the
    // returned view only references data, which must outlive it.
    return copy ? view.clone() : view;
}

} // namespace

Array2DComponentBase::Array2DComponentBase(uint32_t format, int cvType, void* data, int32_t width, int32_t height,
                                           bool copy)
    : pixelFormat(format), matrix(MakeMatrix(cvType, data, width, height, copy))
{
}

// Allocates its own height x width matrix instead of referencing caller memory.
Array2DComponentBase::Array2DComponentBase(uint32_t format, int cvType, int32_t width, int32_t height)
    : pixelFormat(format), matrix(height, width, cvType)
{
}

size_t Array2DComponentBase::GetElementCount() const
{
    return matrix.total();
}

size_t Array2DComponentBase::GetBytesPerElement() const
{
    // The step of the last dimension is the size of one element, for CV_32FC3 3 x 4 = 12 bytes. A
    // default-constructed matrix has dims 0 and gives 0.
    return matrix.dims == 0 ? 0 : matrix.step[matrix.dims - 1];
}

size_t Array2DComponentBase::GetByteSize() const
{
    // Total elements times element size: 640 x 480 points of 12 bytes give 3686400 bytes.
    return matrix.dims == 0 ? 0 : GetElementCount() * GetBytesPerElement();
}

void* Array2DComponentBase::GetData() const
{
    return matrix.data;
}

bool Array2DComponentBase::CopyData(void* destination, uint64_t capacity) const
{
    const size_t size = GetByteSize();
    // Refuses before touching destination, so a buffer that is too small is left unchanged.
    if (capacity < size)
        return false;
    // An empty matrix copies nothing and still reports success.
    if (size != 0)
        std::memcpy(destination, matrix.data, size);
    return true;
}

void* Array2DComponentBase::PixelAt(int row, int column) const
{
    // Addresses by the row step and the column step; row and column must lie inside the matrix, as
    // nothing here checks them. For a 640-wide CV_32FC3 matrix, row 2, column 5 lies 2 x 7680 + 5
    // x 12 = 15420 bytes in.
    return matrix.data + static_cast<size_t>(row) * matrix.step[0] + static_cast<size_t>(column) * matrix.step[1];
}

PointCloud_XYZ32f::PointCloud_XYZ32f(void* data, int32_t width, int32_t height, bool copy)
    : Array2DComponentBase(kPixelFormat, CV_32FC3, data, width, height, copy)
{
}

PointCloud_XYZ32f::PointCloud_XYZ32f(int32_t width, int32_t height)
    : Array2DComponentBase(kPixelFormat, CV_32FC3, width, height)
{
}

PointCloud_XYZ16u::PointCloud_XYZ16u(void* data, int32_t width, int32_t height, bool copy)
    : Array2DComponentBase(kPixelFormat, CV_16UC3, data, width, height, copy)
{
}

ValidityMask_8::ValidityMask_8(void* data, int32_t width, int32_t height, bool copy)
    : Array2DComponentBase(kPixelFormat, CV_8UC1, data, width, height, copy)
{
}

// bitDepth records the significant bits, which can be fewer than a cell holds: Mono12 passes 12
// for 16-bit cells.
IntensityBase::IntensityBase(uint32_t format, int cvType, uint16_t depth, void* data, int32_t width, int32_t height,
                             bool copy)
    : Array2DComponentBase(format, cvType, data, width, height, copy), bitDepth(depth)
{
}

Intensity_Mono8::Intensity_Mono8(void* data, int32_t width, int32_t height, bool copy)
    : IntensityBase(kPixelFormat, CV_8UC1, 8, data, width, height, copy)
{
}

Intensity_Mono12::Intensity_Mono12(void* data, int32_t width, int32_t height, bool copy)
    : IntensityBase(kPixelFormat, CV_16UC1, 12, data, width, height, copy)
{
}

namespace {

template <typename Kind>
std::shared_ptr<ComponentBase> MakeKind(const GenDCComponent& component, bool copy)
{
    // A missing part, or one that is not a GenDCPart2D, leaves part empty, and then no component
    // is made.
    const auto part = std::dynamic_pointer_cast<GenDCPart2D>(component.FindPart(Kind::kPixelFormat));
    if (!part)
        return {};
    // SizeX and SizeY come from the network: the matrix may only cover bytes
    // that the part really has.
    const auto geometry = part->GetCheckedGeometry(Kind::kBytesPerPixel);
    if (!geometry) {
        // The raw size fields and the data size are logged so the mismatch can be seen.
        SdkLogger::Instance().Log(SdkLogger::LevelError,
                                  "Component 0x%08" PRIX32 " not processed: part size %" PRIu32 " x %" PRIu32
                                  " does not fit its data of %" PRIu64 " bytes",
                                  Kind::kPixelFormat, part->GetSizeX(), part->GetSizeY(), part->GetDataSize());
        return {};
    }
    // The checked width and height size the matrix, not the raw fields. With copy clear, the
    // component views the part's data, which must then outlive it.
    return std::make_shared<Kind>(part->GetData(), geometry->width, geometry->height, copy);
}

} // namespace

std::shared_ptr<ComponentBase> MakeComponent(const std::shared_ptr<GenDCComponent>& component, bool copy)
{
    if (!component)
        return {};
    // Only the two formats with a case here produce a component; PointCloud_XYZ16u, ValidityMask_8
    // and Intensity_Mono8 are never made by this function.
    switch (component->GetFormat()) {
    case Intensity_Mono12::kPixelFormat:
        return MakeKind<Intensity_Mono12>(*component, copy);
    case PointCloud_XYZ32f::kPixelFormat:
        return MakeKind<PointCloud_XYZ32f>(*component, copy);
    default:
        return {};
    }
}
