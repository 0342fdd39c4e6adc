procedure Start
  let x = "€ä"
endproc
