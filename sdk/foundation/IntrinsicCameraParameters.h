#pragma once

// The sensor's camera intrinsics, as read from its XML descriptor. Member
// names are the text keys used in descriptors and JSON.
struct IntrinsicCameraParameters {
    double focal_length_x = 0.0;
    double focal_length_y = 0.0;
    double optical_center_x = 0.0;
    double optical_center_y = 0.0;
    double alpha = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;
};
