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
// keeps it.
//
// All medians are computed from the unchanged cloud first, then written, in
// two parallel regions. Throws std::invalid_argument for an even or
// non-positive kernel size (cloud untouched), cv::Exception for a matrix of
// another type.
void MedianSmoothDepth(cv::Mat& cloud, int kernelSize);
