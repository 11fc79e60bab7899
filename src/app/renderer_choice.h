#pragma once

#include <QProcessEnvironment>
#include <QString>

// Which scene-graph renderer draws the window when the user has not named one.
//
// Where OpenGL can only be a software rasteriser (no graphics device at all, or Mesa told to draw in
// software), Qt Quick's own software renderer draws the same window with far less: no shader compiler
// running before the first frame, no copy of every picture in the driver's memory. Everywhere else the
// toolkit's default (OpenGL through Qt's graphics layer) stays.
namespace rendererchoice {

// True when the window should be drawn in software. `devices` is the folder of device nodes ("/dev"),
// a parameter so that tests can describe a machine.
bool preferSoftware(const QProcessEnvironment &environment, const QString &devices);

// Applies the choice for this process; call before the first window is made. Returns whether the
// software renderer was chosen.
bool apply();

} // namespace rendererchoice
