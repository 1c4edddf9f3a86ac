#pragma once
// Every line the assistant server logs is an info line under one tag.

#include <QString>

void mcpLog(const QString& message);
