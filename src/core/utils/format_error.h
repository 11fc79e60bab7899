// The error raised when a text or document that the application reads has the wrong format.
#pragma once

#include "core/utils/app_error.h"

class FormatError : public AppError {
public:
    using AppError::AppError;
};
