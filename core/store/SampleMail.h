#pragma once
// The fixed content of the five demonstration mailboxes: their names, the seven sample senders and
// what each sender's rows show. Rows and the demonstration store index these tables by position.
#include <array>
#include <string>
#include <string_view>

namespace tarnwick {

class SampleMail {
public:
    static constexpr int kMailboxes = 5;
    static constexpr int kSenders = 7;

    // Six people and one studio; the first one's mail is the special first sample.
    static constexpr std::array<std::string_view, kSenders> kSenderNames = {
        "Camille Rochat", "Studio Verso", "Julien Favre", "Nadia Keller",
        "Sophie Morel",   "Thomas Girard", "Élise Bonnet"};
    static constexpr std::array<std::string_view, kSenders> kSubjects = {
        "Week-end au lac", "Maquettes des nouvelles pages", "Sortie de samedi", "Devis pour les affiches",
        "Photos de dimanche", "Dates des réunions", "Documents du projet"};
    static constexpr std::array<std::string_view, kSenders> kInitials = {"CR", "SV", "JF", "NK", "SM", "TG", "EB"};
    static constexpr std::array<std::string_view, kSenders> kPreviews = {
        "On a trouvé un chalet au bord de l’eau pour le week-end, tu viens ?",
        "Voici les maquettes des nouvelles pages, dis-nous ce que tu en penses.",
        "Rendez-vous samedi à 9 h devant la gare pour la sortie.",
        "Je t’envoie le devis pour l’impression des affiches.",
        "Les photos de dimanche sont en ligne, il y en a de très belles.",
        "Peux-tu me dire quelles dates te conviennent pour les réunions ?",
        "Tu trouveras les documents du projet dans le dossier partagé."};

    // Name of sample mailbox n (0 to 4); the first one can be renamed by the demonstration set-up.
    static std::string MailboxName(int mailbox);
    static void SetFirstMailboxName(std::string name);
    // Colour of the first sample mailbox ("#2563EB" until the demonstration set-up picks another).
    static std::string FirstMailboxColor();
    static void SetFirstMailboxColor(std::string color);
    // Position of a sender name among the sample senders; 0 when it is none of them.
    static int PersonOf(std::string_view sender);
};

}  // namespace tarnwick
