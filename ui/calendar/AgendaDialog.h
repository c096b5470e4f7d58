#pragma once
// The choice of an account's agendas: one check box per calendar, the main agenda ("Agenda principal",
// the empty id) first, a counter of the boxes on, "Tout sélectionner" and "Désélectionner tout", and
// "Enregistrer", which closes the dialog with the ids of the boxes on. Fixed width, not resizable.
#include <QDialog>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts/RemoteAgenda.h"

class QCheckBox;
class QLabel;

namespace tarnwick {

class WindowServices;

class AgendaDialog : public QDialog {
public:
    // chosen: the account's stored choice; none gives every box on for Google, the main agenda alone for
    // Microsoft.
    AgendaDialog(WindowServices& window, const std::string& address, const std::string& color,
                 const std::vector<RemoteAgenda>& agendas, const std::optional<std::set<std::string>>& chosen,
                 bool microsoft, QWidget* parent);

    static const char* Title(bool microsoft) {
        return microsoft ? "Choisir les agendas Microsoft" : "Choisir les agendas Google";
    }
    // The ids of the boxes on (the empty id for the main agenda).
    std::set<std::string> Chosen() const;
    const std::vector<QCheckBox*>& Boxes() const { return boxes_; }

private:
    void Count();

    std::vector<RemoteAgenda> agendas_;
    std::vector<QCheckBox*> boxes_;
    QLabel* counter_ = nullptr;
};

}  // namespace tarnwick
