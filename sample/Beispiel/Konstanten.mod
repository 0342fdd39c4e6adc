.. Werte, die "include" an ihrer Stelle in ein Modul einsetzt.
var MwSt = 19
var Firma = "Beispiel GmbH"
