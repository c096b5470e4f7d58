#include "texts/Texts.h"

#include <fmt/format.h>

namespace tarnwick {

const std::array<Language, kLanguageCount>& Languages() {
    static const std::array<Language, kLanguageCount> languages{{{"Français", "fr-CH"},
                                                                 {"English", "en-GB"},
                                                                 {"Italiano", "it-CH"},
                                                                 {"Deutsch", "de-CH"},
                                                                 {"Español", "es-ES"},
                                                                 {"Português", "pt-PT"}}};
    return languages;
}

std::string T(int language, std::string_view text) {
    if (language <= 0 || language >= kLanguageCount) return std::string(text);
    const auto* row = Catalog::Shipped().Find(text);
    return row != nullptr ? (*row)[static_cast<std::size_t>(language)] : std::string(text);
}

std::string ClockText(long minutes) {
    auto wrapped = minutes % 1440;
    if (wrapped < 0) wrapped += 1440;
    return fmt::format("{:02}:{:02}", wrapped / 60, wrapped % 60);
}

const std::unordered_set<std::string, TextHash, std::equal_to<>>& FixedLabels() { return Catalog::Shipped().FixedLabels(); }

std::string SafeNotice(std::string_view text) {
    const auto& labels = FixedLabels();
    return labels.contains(text) ? std::string(text) : std::string("[masqué]");
}

std::vector<std::pair<std::string_view, std::string>> LayoutResources(int language) {
    std::vector<std::pair<std::string_view, std::string>> resources;
    resources.reserve(LayoutTexts().size());
    for (const auto& text : LayoutTexts()) resources.emplace_back(text.Key, T(language, text.French));
    return resources;
}

const std::array<LayoutText, 63>& LayoutTexts() {
    static const std::array<LayoutText, 63> texts{{
        {"UiMenu", "Menu"},
        {"UiCloseMenu", "Fermer le menu"},
        {"UiPreviousMatch", "Occurrence précédente"},
        {"UiNextMatch", "Occurrence suivante"},
        {"UiThreadOlder", "Message plus ancien"},
        {"UiThreadNewer", "Message plus récent"},
        {"UiRechercher", "Rechercher"},
        {"UiRechercherunmessage", "Rechercher un message"},
        {"UiTouteslesboites", "Toutes les boîtes"},
        {"UiActualiserlecourrier", "Actualiser le courrier"},
        {"UiActualiser", "Actualiser"},
        {"UiRechercheavancee", "Recherche avancée"},
        {"UiTous", "Tous"},
        {"UiNonlus", "Non lus"},
        {"UiFavoris", "Favoris"},
        {"UiToutselectionner", "Tout sélectionner"},
        {"UiToutselectionnersurcettepageCtrlA", "Tout sélectionner sur cette page · Ctrl+A"},
        {"UiToutselectionnersurcettepage", "Tout sélectionner sur cette page"},
        {"UiMessagesdecettepageCtrlA", "Messages de cette page · Ctrl+A"},
        {"UiLu", "Lu"},
        {"UiActionssurlaselection", "Actions sur la sélection"},
        {"UiQuitterlaselectionEchap", "Quitter la sélection · Échap"},
        {"UiSelectionnerlemessageCtrlApourtoutelapage", "Sélectionner le message · Ctrl+A pour toute la page"},
        {"UiAucunmessage", "Aucun message"},
        {"UiNouveaumessage", "Nouveau message"},
        {"UiPageprecedente", "Page précédente"},
        {"UiPagesuivante", "Page suivante"},
        {"UiRetour", "Retour"},
        {"UiModifierlebrouillon", "Modifier le brouillon"},
        {"UiRepondre", "Répondre"},
        {"UiTransferer", "Transférer"},
        {"UiArchiverourestaurer", "Archiver ou restaurer"},
        {"UiDeplacerverslacorbeilleourestaurer", "Déplacer vers la corbeille ou restaurer"},
        {"UiNotJunk", "Ce n’est pas un pourriel"},
        {"UiDeplacerversundossier", "Déplacer vers un dossier"},
        {"UiChangerlestatutdelecture", "Changer le statut de lecture"},
        {"UiMessageprecedent", "Message précédent"},
        {"UiMessagesuivant", "Message suivant"},
        {"UiAfficheroumasquerlesevenementsavenir", "Afficher ou masquer les événements à venir"},
        {"UiEvenementsavenir", "Événements à venir"},
        {"UiVoirleHTML", "Voir le HTML"},
        {"UiFavori", "Favori"},
        {"UiAmoi", "À moi  ⌄"},
        {"UiApercudedemonstration", "Aperçu de démonstration"},
        {"UiAffichagedesimagespourcetteboite", "Affichage des images pour cette boîte"},
        {"UiOptionsdesimagesdistantes", "Options des images distantes"},
        {"UiTextebrut", "Texte brut"},
        {"UiAvenir", "À venir"},
        {"UiReplierlecalendrier", "Replier le calendrier"},
        {"UiCourrier", "Courrier"},
        {"UiContacts", "Contacts"},
        {"UiCalendrier", "Calendrier"},
        {"UiFichiers", "Fichiers"},
        {"UiAttachments", "Pièces jointes"},
        {"UiReception", "Réception"},
        {"UiEnvoyes", "Envoyés"},
        {"UiBrouillons", "Brouillons"},
        {"UiBrouillonslocaux", "Brouillons locaux"},
        {"UiArchives", "Archives"},
        {"UiCorbeille", "Corbeille"},
        {"UiCOMPTES", "COMPTES"},
        {"UiAjouteruncompte", "Ajouter un compte"},
        {"UiParametres", "Paramètres"},
    }};
    return texts;
}

}  // namespace tarnwick
