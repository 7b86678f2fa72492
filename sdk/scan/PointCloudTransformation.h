#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <opencv2/core/matx.hpp>

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/PointcloudProcessingStep.h"
#include "sdk/scan/ScanComponents.h"

// Maps every valid point of a cloud through a 4 x 4 matrix (rotation and
// translation; the fourth row is not used), in place, so that a client gets
// points in its own coordinate system. The matrix is built by the command
// settings "rotate45Z", "rotateZ", "invertTransformation",
// "ResetTransformation" and "LoadTransformation". Invalid points (0, 0, 0)
// stay as they are.
class PointCloudTransformation : public PointcloudProcessingStep<PointCloud_XYZ32f> {
public:
    // Registers the command settings, then resets to the identity, disabled.
    explicit PointCloudTransformation(std::shared_ptr<SettingsInterface> settings);
    ~PointCloudTransformation() override = default;

    bool Process(std::shared_ptr<PointCloud_XYZ32f> cloud) override;
    bool IsEnabled() override { return enabled.load(); }

    // Rotations premultiply the matrix and enable the step.
    void Rotate45Z();
    void RotateZ(float degrees);
    void ResetTransformation();
    // A singular matrix becomes all zeros. Prints on standard output whether
    // the matrix was invertible.
    void InvertTransformation();
    // Replaces the matrix by the sixteen members "m00" to "m33" of the JSON
    // object in the file and enables the step: -401 empty path, -404 file
    // not opened or read (only regular files are read), -405 anything else
    // wrong with it (matrix unchanged).
    SettingResult LoadTransformation(const std::string& path);
    // The sixteen members of the first JSON value of a transformation file's
    // text (what follows it is not read); false with the reason in why.
    static bool ReadTransformationMatrix(const std::string& text, cv::Matx44f& matrix, std::string& why);
    // Replaces the matrix only (no enabling, no signal).
    void SetTransformation(const cv::Matx44f& matrix);
    cv::Matx44f GetTransformation() const;

private:
    void RegisterSettings();
    void Premultiply(const cv::Matx44f& rotation);

    cv::Matx44f transformation = cv::Matx44f::zeros(); // under the step mutex
    std::shared_ptr<SettingsInterface> settings;
    std::atomic<bool> enabled{false};
};
