.. Hilfsprozeduren, die mehrere Module mit "uses" teilen. Betrag: 1.234,56.
procedure Betrag(zahl: Real): String
 return Str(zahl, 1, 2, ".", " ", ",")
endproc

procedure Anrede(name: String): String
 return "Guten Tag, " + name
endproc
