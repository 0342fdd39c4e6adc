.. Das Programmmodul der Tabelle AUFTRAEGE.
include Konstanten
uses Werkzeug

procedure Brutto(netto: Real): Real
 return netto * (100 + MwSt) / 100
endproc

procedure Summe: Real
 var s = 0.0
 var r = FirstRec(AUFTRAEGE)
 while r > 0
  s := s + AUFTRAEGE.Betrag
  r := NextRec(AUFTRAEGE)
 end
 return s
endproc
