#ifndef GORR_HELP_H
#define GORR_HELP_H

// The help pages of the test tool: fixed text that names the commands with
// their short forms, each page printed whole to the tool's output.

// The topic list ("help", "HELP"); it does not name "help vserial
// connections", which works all the same.
void displayHelp();
void displayQueryHelp();
void displayBpaHelp();
void displayCecHelp();
void displayTeskCommandHelp();
// The one page without an empty last line.
void displayTeskConnectionHelp();
void displayRegistersHelp();
void displayVSerialConnectionsHelp();
void displayMiscHelp();
// The eight topic pages in order, nothing between them; not the topic list.
void displayAllHelp();
// Examples of whole "cd" command lines; no command shows this page.
void displayTips();

#endif
