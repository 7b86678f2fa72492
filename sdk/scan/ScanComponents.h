#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

class GenDCComponent;

// Typed 2D views of the image and point-cloud components of a scan, for the
// processing steps. Each kind fixes its PFNC code and matrix element type.
// A viewing component (copy flag clear) works on the caller's memory, which
// must outlive it; with the copy flag set it owns a deep copy. Rows are always
// packed (width x bytes per pixel): line padding of a source is not applied.
class ComponentBase {
public:
    virtual ~ComponentBase() = default;

protected:
    ComponentBase() = default;
};

class Array2DComponentBase : public ComponentBase {
public:
    virtual size_t GetElementCount() const;
    // Bytes of one pixel; 0 for a matrix without dimensions.
    virtual size_t GetBytesPerElement() const;
    virtual size_t GetByteSize() const;
    virtual void* GetData() const;
    // False, copying nothing, when capacity is below GetByteSize.
    virtual bool CopyData(void* destination, uint64_t capacity) const;

    uint32_t GetPixelFormat() const { return pixelFormat; }
    int64_t GetWidth() const { return matrix.cols; }
    int64_t GetHeight() const { return matrix.rows; }
    // A new header over the same pixels.
    cv::Mat GetMatrix() const { return matrix; }
    void SetMatrix(const cv::Mat& other) { matrix = other; }
    void* PixelAt(int row, int column) const;

protected:
    Array2DComponentBase(uint32_t format, int cvType, void* data, int32_t width, int32_t height, bool copy);
    Array2DComponentBase(uint32_t format, int cvType, int32_t width, int32_t height);

    uint32_t pixelFormat;
    cv::Mat matrix;
};

// Coord3D_ABC32f: three 32-bit floats x, y, z per point.
class PointCloud_XYZ32f : public Array2DComponentBase {
public:
    static constexpr uint32_t kPixelFormat = 0x026000C0;
    static constexpr uint32_t kBytesPerPixel = 12;
    PointCloud_XYZ32f(void* data, int32_t width, int32_t height, bool copy);
    // Allocated, contents not initialised.
    PointCloud_XYZ32f(int32_t width, int32_t height);
    float* PointAt(size_t index) const { return reinterpret_cast<float*>(matrix.data) + 3 * index; }
};

// Coord3D_ABC16: three unsigned 16-bit values per point.
class PointCloud_XYZ16u : public Array2DComponentBase {
public:
    static constexpr uint32_t kPixelFormat = 0x023000B9;
    static constexpr uint32_t kBytesPerPixel = 6;
    PointCloud_XYZ16u(void* data, int32_t width, int32_t height, bool copy);
};

// Data8: one byte per pixel.
class ValidityMask_8 : public Array2DComponentBase {
public:
    static constexpr uint32_t kPixelFormat = 0x01080116;
    static constexpr uint32_t kBytesPerPixel = 1;
    ValidityMask_8(void* data, int32_t width, int32_t height, bool copy);
};

class IntensityBase : public Array2DComponentBase {
public:
    uint16_t GetBitDepth() const { return bitDepth; }

protected:
    IntensityBase(uint32_t format, int cvType, uint16_t depth, void* data, int32_t width, int32_t height, bool copy);
    uint16_t bitDepth;
};

class Intensity_Mono8 : public IntensityBase {
public:
    static constexpr uint32_t kPixelFormat = 0x01080001;
    static constexpr uint32_t kBytesPerPixel = 1;
    Intensity_Mono8(void* data, int32_t width, int32_t height, bool copy);
};

// Mono12 in 16-bit cells.
class Intensity_Mono12 : public IntensityBase {
public:
    static constexpr uint32_t kPixelFormat = 0x01100005;
    static constexpr uint32_t kBytesPerPixel = 2;
    Intensity_Mono12(void* data, int32_t width, int32_t height, bool copy);
};

// A component object for a GenDC component of format Mono12 or
// Coord3D_ABC32f, made over its first 2D part of the same format. Empty for
// other formats, without such a part, and when the part's size fields do not
// fit its data (logged once as an ERROR: the header comes from the network).
std::shared_ptr<ComponentBase> MakeComponent(const std::shared_ptr<GenDCComponent>& component, bool copy);
