#pragma once

#include <opencv2/core.hpp>

// Depth smoothing of a point cloud (CV_32FC3, continuous, x y z per pixel):
// every valid point gets as its z the median of the z values of the valid
// points in the kernelSize x kernelSize window centred on it. The window is
// clipped at the image border; with an even number of values the upper
// middle one is taken. x and y are untouched, and invalid points (x, y and z
// all == 0) stay as they are and take no part.
//
// NaN depths take no part in any window: they have no order, and a
// selection over them may read out of bounds. A point whose own z is NaN
// keeps it. Depths of -0 and +0 order as -0 first, so a zero median has a
// defined sign.
//
// Every median is computed from the unchanged cloud. The rows are shared out
// over the OpenMP threads (omp_get_max_threads()). Throws
// std::invalid_argument for an even or non-positive kernel size,
// cv::Exception for a matrix of another type, std::bad_alloc when the work
// rows cannot be had; the cloud is then untouched.
void MedianSmoothDepth(cv::Mat& cloud, int kernelSize);

// The same on the given vector instruction set (tests and benchmarks compare
// them; the results are the same bits). A set the processor lacks falls back
// to the next smaller one.
enum class MedianVectorSet { Best, Avx512, Avx2, Baseline };
void MedianSmoothDepth(cv::Mat& cloud, int kernelSize, MedianVectorSet set);
