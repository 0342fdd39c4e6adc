.. Das Programmmodul der Tabelle AUFTRAEGE.
include Konstanten
uses Werkzeug

.. "Ausführen → Summe" im Auftragsfenster: die Summe aller Aufträge als
.. Meldung und als Wert. MoveBegin und ReadNext gehen die Tabelle Satz für
.. Satz durch (NextRec nennt nur die Nummer des nächsten Satzes und lässt
.. den aktuellen, wo er ist).
procedure Summe: Real
 var s = 0.0
 MoveBegin(AUFTRAEGE)
 while ReadNext(AUFTRAEGE) = 1
  s := s + AUFTRAEGE.Betrag
 end
 Message("Summe der " + Str(FileSize(AUFTRAEGE)) + " Aufträge: " + Betrag(s) + " Euro netto", "Summe", 0)
 return s
endproc
