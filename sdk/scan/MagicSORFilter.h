#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

namespace sdk {

// Statistical outlier removal on one point cloud (CV_32FC3, x y z per pixel)
// of a fixed size, in place. A point takes part when it is not on the image
// border, not invalid (x, y and z all == 0) and its z is finite; all other
// points are never changed and never count as neighbours.
//
// Each taking part point with at least one taking part neighbour (3 x 3)
// gets its mean absolute z difference to them. Over all those means the
// threshold is mean + sigma * standard deviation (population). Points whose
// mean is greater than the threshold are invalidated (set to 0, 0, 0). With
// a minimum cluster size of 2 or more, the remaining points are then grouped
// into 8-connected clusters of neighbours whose z differ by at most the
// threshold, and clusters smaller than the minimum are invalidated.
//
// Built for one cloud: the working matrices are allocated by the
// constructor at full size. The passes run on the calling thread's OpenMP
// team; the rows are cut into bands whose statistics are added up in band
// order, so the number of bands (not the number of threads) fixes the last
// bits of the threshold.
class MagicSORFilter {
public:
    struct Parameters {
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t minClusterSize = 0;
        float sigma = 0.0f;
    };

    // Working memory kept from one filter to the next: a filter built with
    // it takes its planes from it (growing them when needed), so that a scan
    // of the size of the one before touches no fresh memory. For one filter
    // at a time.
    class Workspace {
    public:
        Workspace();
        ~Workspace();
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;

    private:
        friend class MagicSORFilter;
        struct Planes;
        std::unique_ptr<Planes> planes_;
    };

    // bands 0: one per hardware thread. Without a workspace the filter has
    // its own.
    explicit MagicSORFilter(const Parameters& parameters, int bands = 0, Workspace* workspace = nullptr);
    ~MagicSORFilter();
    MagicSORFilter(const MagicSORFilter&) = delete;
    MagicSORFilter& operator=(const MagicSORFilter&) = delete;

    // All stages below in order. The cloud must have the constructor's
    // size; an empty cloud raises the matrix library's assertion error.
    void RemoveStatisticalOutliers(cv::Mat& cloud);

    // The stages one by one, for measuring them; each needs the ones before.
    // The validity mask is a plane of the depths of the points that take
    // part (NaN for the others). RemoveStatisticalOutliers runs the outliers
    // and the clusters' links in one pass.
    void BuildValidityMask(const cv::Mat& cloud);
    void ComputeMeanDistances(const cv::Mat& cloud);
    double ComputeThreshold();
    void InvalidateOutliers(cv::Mat& cloud);
    void RemoveSmallClusters(cv::Mat& cloud);

    // The threshold of the last ComputeThreshold; NaN when no point had a
    // neighbour.
    double Threshold() const;

    // mean + sigma * standard deviation from sums over count values; NaN for
    // no values. A variance that rounds below zero counts as zero.
    static double ThresholdOf(double sum, double sumOfSquares, int64_t count, float sigma);

    struct impl;

private:
    std::unique_ptr<Workspace> own_;
    std::unique_ptr<impl> impl_;
};

} // namespace sdk
