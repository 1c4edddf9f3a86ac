#pragma once
// The generated Material 3 roles of the two schemes (ThemeSchemes.cpp, written by
// scripts/theme/generate.mjs). Each row names the ColorScheme member it fills, so a role the
// generator and the struct disagree on fails to compile.

#include "Theme.h"

#include <QRgb>

#include <cstddef>

struct SchemeRole {
    QColor ColorScheme::*member;
    QRgb light;
    QRgb dark;
};

extern const SchemeRole schemeRoles[];
extern const size_t schemeRoleCount;
