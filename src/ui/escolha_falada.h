// Speaks the entry that a chooser's combo box moves to.
#pragma once

class QComboBox;

namespace quorvi {

class Anunciador;

// Orca drops the change of a closed combo box's entry (Up, Down, Home, End), so the chooser says
// it itself. Connect after the preselection: only the user's moves are spoken. The announcer must
// outlive the combo box.
void falar_entrada_destacada(QComboBox& combo, Anunciador& anunciador);

}  // namespace quorvi
